#pragma once
// The files that imgserv may serve the device on the ServerPath: no other
// file of the package folder is handed out.
#include <cstdio>
#include <string>
#include <vector>

// The local files of the script's put lines (but "tftplock.key"), and the
// package's "*.img" files, of the current directory: plain names of regular
// files, no symbolic link, each once, sorted.
std::vector<std::string> images_to_serve(std::FILE* script);
