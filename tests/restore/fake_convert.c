/* Stand-ins for libconvert.so with exports left out, to see how the binding
 * copes. Built three times: FAKE_FILTER and FAKE_CHECK select the exports. */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

#ifdef FAKE_FILTER
/* Refuses "Mode", so that a test can tell this filter from the built-in list. */
EXPORT int32_t convert(const char* key, const char* value)
{
    (void)value;
    return key && strcmp(key, "Mode") != 0;
}
#endif

#ifdef FAKE_CHECK
EXPORT int32_t checkVersion(void) { return FAKE_CHECK; }
#endif
