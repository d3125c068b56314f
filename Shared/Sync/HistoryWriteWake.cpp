// Passing the store's write notice to the object's thread.
#include "Shared/Sync/HistoryWriteWake.h"

#include "Shared/Model/History/HistoryStore.h"

#include <QMetaObject>

namespace tavrin {

HistoryWriteWake::HistoryWriteWake(HistoryStore& store, QObject* context, std::function<void()> onWrite)
    : store_(&store)
{
    // The owner removes the registration before `context` goes, so the pointer stays good.
    id_ = store.addWriteListener([context, onWrite = std::move(onWrite)] {
        // Queued also on the same thread: the writer may be in the middle of the loop's own work.
        QMetaObject::invokeMethod(context, onWrite, Qt::QueuedConnection);
    });
}

HistoryWriteWake::~HistoryWriteWake()
{
    store_->removeWriteListener(id_);
}

} // namespace tavrin
