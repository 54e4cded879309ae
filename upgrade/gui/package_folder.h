#pragma once
// Started from a menu or a file manager, upgrade is rarely in its package's
// folder: the desktop's folder chooser asks for it before anything else.

// Shows the folder chooser and changes into the folder chosen. False when
// the person cancelled (or the folder cannot be entered, which is told on
// standard error).
bool choose_package_folder();
