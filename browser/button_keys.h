#pragma once
// Enter and Return press the focused push button, as Space does, in windows whose
// buttons are not dialog default buttons.
class QWidget;

namespace cheyuan {

// Applies to every push button inside window that exists now.
void LetEnterPressButtons(QWidget* window);

}  // namespace cheyuan
