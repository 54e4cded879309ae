"""imgserv names the same sockets, variables and codes as the C++ side's
one definition."""
import re
import unittest

import support

channel = support.imgserv_module()

HEADER = support.SOURCE / "common" / "imgserv_channel.h"


class ChannelDefinitions(unittest.TestCase):
    def test_names_and_codes_match_the_header(self) -> None:
        text = HEADER.read_text()
        names = dict(re.findall(r'constexpr char (\w+)\[\] = "([^"]*)";', text))
        codes = {k: int(v) for k, v in re.findall(r"constexpr int32_t (\w+) = (-?\d+);", text)}
        self.assertEqual(names, {"kProgressChannelName": channel.PROGRESS_NAME,
                                 "kShutdownChannelName": channel.SHUTDOWN_NAME,
                                 "kChannelFdVariable": channel.FD_VARIABLE,
                                 "kTftpSocketFdVariable": channel.TFTP_FD_VARIABLE,
                                 "kClientVariable": channel.CLIENT_VARIABLE,
                                 "kImagesVariable": channel.IMAGES_VARIABLE})
        self.assertEqual(codes, {"kImgservStarted": channel.STARTED, "kImgservWaiting": channel.WAITING,
                                 "kImgservDone": channel.DONE, "kImgservNoDevice": channel.NO_DEVICE})


if __name__ == "__main__":
    unittest.main()
