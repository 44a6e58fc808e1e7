#pragma once
// The windows' designed fonts are Windows fonts; where they are missing, CJK fonts stand in.

namespace cheyuan {

// Registers the stand-in faces with Qt (idempotent); both windows call it before they
// set their fonts.
void InstallFontSubstitutes();

}  // namespace cheyuan
