#pragma once

#include <QDialog>
#include <QWidget>

namespace vostrelund {

// Places a window in the middle of the primary screen's desktop.
void CentreOnDesktop(QWidget* window);

// The largest size a window's inside may take on the screen it is on (or the primary screen): the
// screen's available area less the window manager's frame, guessed from the style while the window has
// none yet.
QSize RoomOnScreen(const QWidget* window);

// Shows a window that an operation opens while it processes no events, and waits until the window system
// has exposed it, letting through only the window system's own events meanwhile: no user input, no timer
// of the program, no socket. Until a window is exposed nothing painted reaches the screen; from then on a
// repaint() does, at once.
void ShowExposed(QWidget* window);
// Paints a window and sends it to the screen at once, inside an operation that processes no events.
void RepaintNow(QWidget* window);
// Paints what changed in a window since it was last painted (and nothing else), and sends it to the screen
// at once, inside an operation that processes no events.
void PaintChanges(QWidget* window);
// After a window of an operation closes (a message box it asked), the shown windows that lay under area
// paint themselves again at once, not leaving the closed window's picture while the operation goes on
// without events.
void ShowUncovered(const QRect& area);

// Shows a dialog modally the way the program's home platform does: the windows that are shown when it
// opens take no input until it closes, while a window shown later (the alert dialog, raised by a check the
// dialog started or by the timer) stays usable over it. Returns the dialog's result.
int ExecModal(QDialog* dialog);
// The dialog of the innermost ExecModal still running, or null.
QDialog* CurrentModal();

// A window takes input only while nothing holds it: a modal showing and the program's own operations
// (the alert waiting for the user, a folder tree being added) each hold it for a while.
void HoldInput(QWidget* window);
void ReleaseInput(QWidget* window);

}  // namespace vostrelund
