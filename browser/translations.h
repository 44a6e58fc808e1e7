#pragma once
// Qt's own texts (context menus, scroll-bar menus, standard dialogs, the web engine's
// texts) in Simplified Chinese, as the rest of the window.

namespace cheyuan {

// Loads Qt's Simplified Chinese translations into the application once. Returns false
// when they are not installed (the built-in texts then stay English).
bool InstallQtTranslations();

}  // namespace cheyuan
