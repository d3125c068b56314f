// A keyboard host inside the process: a text with a cursor at its end, for tests and for a field
// the program shows itself.
#pragma once

#include "Platform/Input/KeyboardHost.h"

namespace tavrin {

class MemoryKeyboardHost final : public KeyboardHost {
    Q_OBJECT
public:
    using KeyboardHost::KeyboardHost;

    void insertText(const QString& text) override;
    void deleteBackward() override;
    std::optional<int> returnKeyType() const override { return returnKeyType_; }
    bool hasFullAccess() const override { return fullAccess_; }
    void dismiss() override;

    const QString& text() const { return text_; }
    void setText(const QString& text) { text_ = text; }
    void setFullAccess(bool value) { fullAccess_ = value; }
    // Sets the field's return key and tells the keyboard, as a real field does when it changes.
    void setReturnKeyType(std::optional<int> value);
    bool dismissed() const { return dismissed_; }
    int insertions() const { return insertions_; }
    int deletions() const { return deletions_; }

    void show();
    void hide();

private:
    QString text_;
    std::optional<int> returnKeyType_;
    bool fullAccess_ = true;
    bool dismissed_ = false;
    int insertions_ = 0;
    int deletions_ = 0;
};

} // namespace tavrin
