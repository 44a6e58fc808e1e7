#pragma once
// The one place where a command's failure is shown, and the information message.
// Both are modal message boxes captioned with the application title.
#include <QString>

namespace cheyuan {

class Failure;

// The application title of an executable path: the file name without its folder, cut
// before its first '.', every character after the first lower-cased.
QString ApplicationTitleOf(const QString& executablePath);
// The title of the running program (from QCoreApplication's executable path).
QString ApplicationTitle();

// The failure display: error icon, one OK button, the message after the period rule.
void ShowFailure(const Failure& failure);
void ShowFailureMessage(const QString& message);

// The width a message box needs to show the whole caption in its title bar, with room
// for the title-bar buttons.
int MessageBoxMinimumWidth(const QString& caption);

// The information message: no icon, one OK button (default and Escape).
void ShowInformation(const QString& text);

}  // namespace cheyuan
