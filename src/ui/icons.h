// The pictures of the main window: the window and tray icon for each
// capture state, and the images of the start/stop command. They are drawn
// at run time, so the program needs no image files beside it.
#pragma once

#include <QIcon>

namespace zarvo {

// The window, application and tray icon while capture runs.
QIcon IconRunning();
// The same while capture is stopped.
QIcon IconStopped();
// The command images of the start/stop item and button: image 0 (a start
// arrow) and image 8 (a stop square).
QIcon ImageStart();
QIcon ImageStop();
// The remaining tool buttons.
QIcon ImageSettings();
QIcon ImageQuit();
QIcon ImageTermInit();
QIcon ImageDcf();
QIcon ImageHelp();
QIcon ImageInfo();

}  // namespace zarvo
