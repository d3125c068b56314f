// The shell's in-memory history list that the tabs show and edit. Two ways in, kept apart on
// purpose: an edit the user made is written to the store against the list shown just before it;
// a list loaded from the store is only shown, never written back, so a reload cannot bring back
// a record that another process or the sync engine deleted meanwhile.
#pragma once

#include "Shared/Model/Clip.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

class ClipList : public QObject {
    Q_OBJECT

public:
    // Called for each user edit with the new and the replaced list; the shell saves there.
    using Saver = std::function<void(const std::vector<Clip>& next, const std::vector<Clip>& previous)>;

    explicit ClipList(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<Clip>& records() const { return *records_; }
    // The same list, kept alive for as long as a reader holds it: a new list replaces it, never
    // changes it.
    std::shared_ptr<const std::vector<Clip>> shared() const { return records_; }
    const Clip* find(const QUuid& id) const;

    void setSaver(Saver saver) { saver_ = std::move(saver); }

    // A change made in a tab: shown and handed to the saver. An unchanged list is no change.
    void edit(std::vector<Clip> next);
    // The store's current list: shown only. Returns whether it differed from the shown one.
    bool adopt(std::vector<Clip> loaded);

signals:
    void changed();

private:
    std::shared_ptr<const std::vector<Clip>> records_ = std::make_shared<const std::vector<Clip>>();
    Saver saver_;
};

} // namespace tavrin
