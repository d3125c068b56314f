// What every QML engine that draws Tavrin's screens needs, in the app and in the keyboard's panel:
// the Theme and Icons singletons, the file chooser, the symbol images and Qt's own texts in Chinese.
#pragma once

class QQmlEngine;

namespace tavrin::UiKit {

// Registers Theme and Icons for QML and points Qt at the desktop's icon folders; safe to call
// more than once.
void registerTypes();
// Qt's own texts (the controls' buttons, say) and its formatting of dates and numbers in the
// interface's language, whatever the system's locale; true once its catalogue is installed. Safe
// to call more than once.
bool installTranslations();
// Every text in the face the controls use (Simplified Chinese forms), plain Text items included:
// they take the application's font, and without this drew Chinese through another face of the
// collection (the Japanese forms), so the process held two faces of each weight.
void useInterfaceFont();
// The symbol images an engine draws with.
void prepareEngine(QQmlEngine& engine);

} // namespace tavrin::UiKit
