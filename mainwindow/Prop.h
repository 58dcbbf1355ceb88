#pragma once
// Sets the controls of every main window from its session's image, for code that
// changed the image behind the window's back (tests, benchmarks). The window
// itself calls MainWindow::refreshControls().
void RefreshControls();
