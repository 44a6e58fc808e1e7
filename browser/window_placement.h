#pragma once
// Gives a top-level window an outer size (frame included) and centres it, also under a
// window manager that reports its frame only after the window is shown.
#include <QSize>

class QWidget;

namespace cheyuan {

enum class CentreOn { WholeScreen, AvailableArea };

// Sizes window so that its frame measures `outer` (the client area never smaller than
// minClient), centres it on its screen, and keeps its top-left corner (the title bar)
// on the screen's available area. Applies once now and again whenever the frame's
// extents change (they arrive late from a real window manager); a size or position the
// user chose afterwards is kept. Call before or after the first show().
void KeepOuterGeometry(QWidget* window, QSize outer, QSize minClient, CentreOn centre);

}  // namespace cheyuan
