#pragma once
// The settings file format shared by the device's "tarvel.conf", the backup
// "router80.cfg" and the fetched "router82.cfg": key=value lines.
//
// The files have always been read and written in Windows text mode, and the
// device relies on that: reading turns CR LF into LF (a lone CR stays), and
// writing turns every LF into CR LF. Lines are read into a buffer of 1024
// bytes, so a line of more than 1023 characters arrives as several pieces,
// each of which is a line of its own for everything that follows.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The files of the format: the device's settings file (also the merged file
// before it is sent), the new firmware's file as fetched, and the backup.
inline constexpr char kDeviceSettingsFile[] = "tarvel.conf";
inline constexpr char kNewSettingsFile[] = "router82.cfg";
inline constexpr char kBackupFile[] = "router80.cfg";

// Longest piece read_settings_line hands out (the line end included).
constexpr std::size_t kSettingsLineMax = 1023;

// Reads the next line piece from f into line: up to and including the next
// LF, at most kSettingsLineMax bytes, CR LF already turned into LF. False at
// end of file (line is then empty).
bool read_settings_line(std::FILE* f, std::string& line);

// One line split into key and value. Both views point into the line.
struct SettingsLine {
    std::string_view key;
    // True when the key ended at an "="; false when it ran to the end of the
    // line (the line end then belongs to the key).
    bool hasEquals = false;
    // Only when hasEquals: whether anything but CR/LF follows the "=".
    // "K=" and "K=\n" have no value, which differs from an empty value.
    bool hasValue = false;
    std::string_view value;
};

// Splits line: leading "=" are skipped; the key runs to the next "=" or, when
// there is none, to the end of the line (line end included); after that "="
// any CR and LF are skipped and the value runs to the next CR or LF. False
// when the line has no key (it held nothing but "=").
bool split_settings_line(std::string_view line, SettingsLine& out);

// Writes text in text mode (every LF becomes CR LF) with one fwrite. False on
// a write error.
bool write_settings_text(std::FILE* f, std::string_view text);
