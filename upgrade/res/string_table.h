/*
 * Holds the fixed message texts as character arrays built at compile time, with no code or state
 * of their own. string_table_text in string_box.h lists them in number order and picks one by id
 * minus 103, so id 105 gives the third entry; string_box then shows it with the buttons its caller
 * names. A text added or taken out here therefore needs the same change in that list and in its
 * range check of 103 to 113.
 */
#pragma once
// The program's string table: the texts of the boxes asked by number. The
// "\n" are line breaks; double blanks and trailing blanks belong to the texts.

inline constexpr char kText103[] = "Windows sockets initialization failed.";

// The compiler joins the adjacent literals without adding anything, so a line of the box ends only
// at a "\n", not where the source line ends.
inline constexpr char kText104[] =
    "Caution!\n\nPlease read the following instructions carefully before continuing.\n"
    "Failure to do so may cause damage to the Router/Gateway.\n\n"
    "1. Close all other applications.\n"
    "2. Make sure the Router/Gateway is properly connected to this computer. \n\n"
    "When you have completed the steps above, click \"OK\" to continue.";

// Differs from the next two in the time it names, 2.5 minutes against 3-6; it shares the automatic
// reboot with 107.
inline constexpr char kText105[] =
    "Firmware upgrade will begin, it may take about 2.5 minutes to complete.\n \n"
    "Please do not disconnect your network cable or interrupt the upgrade process before "
    "completion, \notherwise flash memory may get CORRUPTED !\n\n"
    "There will be messages indicating the progress of the update process.\n"
    "After upgrade is completed, the router/gateway will reboot automatically.";

// The one of the three start notices that leaves the reboot to the person.
inline constexpr char kText106[] =
    "Firmware upgrade will begin, it may take 3-6 minutes to complete.\n \n"
    "Please do not disconnect your network cable or interrupt the upgrade process before "
    "completion, \notherwise flash memory may get CORRUPTED !\n\n"
    "There will be messages indicating the progress of the update process.\n"
    "After upgrade is completed, please follow the instruction to reboot the router/gateway.";

// Same time as 106, but the device reboots by itself as in 105. The wording before that also
// differs slightly, so the three cannot share one literal.
inline constexpr char kText107[] =
    "Firmware upgrade will begin, it may take 3-6 minutes to complete.\n \n"
    "Please do not disconnect your network cable or interrupt the upgrade process before "
    "completion, \notherwise flash may get  CORRUPTED !\n\n"
    "There will be messages indicating the progress of the update process.\n"
    "After upgrade is completed, the router/gateway will reboot automatically.";

// Ends in a Yes/No question, while the buttons come separately from the caller of string_box: the
// two have to agree.
inline constexpr char kText108[] =
    "Upgrade utility has detected your firmware version. In order to avoid upgrade failure: \n\n"
    "1. Do not use USB or wireless connection to upgrade. \n"
    "2. The IP setting for your computer must be static IP instead of DHCP. \n"
    "3. Make sure there is no TFTP/BOOTP/DHCP server connected to the LAN port of the router.\n\n"
    "Please read the above instructions carefully. \n\n"
    "Do you want to continue? Click 'Yes' to continue, or 'No' to exit the program.";

// Concerns the router's address; 111 is the counterpart for the computer's.
inline constexpr char kText109[] =
    "We recommend that you set your gateway/router's IP address to 192.168.0.1 before "
    "continuing.\n\nIf you wish to proceed  with the upgrade, your previous settings may not be "
    "restored.";

// The text of 108 with the address advice of 109 and 111 put in before the same closing question.
inline constexpr char kText110[] =
    "Upgrade utility has detected your firmware version. In order to avoid upgrade failure: \n\n"
    "1. Do not use USB or wireless connection to upgrade. \n"
    "2. The IP setting for your computer must be static IP instead of DHCP. \n"
    "3. Make sure there is no TFTP/BOOTP/DHCP server connected to the LAN port of the router.\n\n"
    "It is also recommended that: \n"
    "1. Your Router/Gateway LAN IP address is set to 192.168.0.1.\n"
    "2. Set the IP address of your network card to 192.168.0.99 (in the same subnet as "
    "192.168.0.1).\n"
    "Otherwise your previous settings may not be restored. \n\n"
    "Do you want to continue? Click 'Yes' to continue, or 'No' to exit the program.";

inline constexpr char kText111[] =
    "We recommend that you set the IP address of your network card to 192.168.0.99 \n"
    "(or any other IP address in the same subnet as 192.168.0.1) before continuing.\n\n"
    "If you wish to proceed with the upgrade, your previous settings may not be restored.";

// Only informs and names the later command; 113 offers a retry at once.
inline constexpr char kText112[] =
    "Your firmware has been upgraded successfully, \n"
    "but the configuration of your router has not been restored. \n\n"
    "To restore your previous settings, please exit this program and:\n"
    "1. Change the IP address of your PC to 192.168.0.99 (an IP address in the same subnet as "
    "192.168.0.1);\n"
    "2. Start Windows 'Command Prompt', go to the upgrade program directory and type "
    "'upgrade -restore'.\n\n"
    "The program will restore your previous configuration.";

// The closing question needs buttons that can answer it, unlike 112.
inline constexpr char kText113[] =
    "Your firmware has been upgraded successfully, \n"
    "but the configuration of your router has not been restored due to network timeout. \n\n"
    "If you can ping the device now, you may try to restore the configuration again.\n"
    "You also may run \"upgrade -restore\" from command prompt to restore your settings later.\n\n"
    "Do you want to retry now?";
