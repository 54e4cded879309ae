"""The Python side of the imgserv channel names the same sockets and codes
as the C++ side's one definition."""
import re
import sys
import unittest

import support

sys.path.insert(0, str(support.TOOLS))
from devsim import channel  # noqa: E402

HEADER = support.SOURCE / "common" / "imgserv_channel.h"


class ChannelDefinitions(unittest.TestCase):
    def test_names_and_codes_match_the_header(self) -> None:
        text = HEADER.read_text()
        names = dict(re.findall(r'constexpr char (\w+)\[\] = "([^"]*)";', text))
        codes = {k: int(v) for k, v in re.findall(r"constexpr int32_t (\w+) = (-?\d+);", text)}
        self.assertEqual(names, {"kProgressChannelName": channel.PROGRESS_NAME,
                                 "kShutdownChannelName": channel.SHUTDOWN_NAME,
                                 "kChannelFdVariable": channel.FD_VARIABLE})
        self.assertEqual(codes, {"kImgservStarted": channel.STARTED, "kImgservWaiting": channel.WAITING,
                                 "kImgservDone": channel.DONE, "kImgservNoDevice": channel.NO_DEVICE})


if __name__ == "__main__":
    unittest.main()
