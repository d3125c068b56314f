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
// The symbol images an engine draws with.
void prepareEngine(QQmlEngine& engine);

} // namespace tavrin::UiKit
