// Per-connection answer places, filled in any order and written from the front.
#include "Backend/OrderedAnswers.h"

#include <QPointer>
#include <QTcpSocket>

namespace tavrin {

OrderedAnswers::Answer OrderedAnswers::reserve(QHttpServerResponder responder, QTcpSocket* socket)
{
    auto [it, added] = waiting_.try_emplace(socket);
    if (added)
        connect(socket, &QObject::destroyed, this, [this, socket] { waiting_.erase(socket); });
    auto place = std::make_shared<Place>(std::move(responder));
    it->second.push_back(place);
    return [self = QPointer<OrderedAnswers>(this), socket, weak = std::weak_ptr<Place>(place)](HttpAnswer answer) {
        // Gone with its connection (or the server) when the answer comes too late.
        const std::shared_ptr<Place> place = weak.lock();
        if (!self || !place || place->answer)
            return;
        place->answer = std::move(answer);
        self->flush(socket);
    };
}

void OrderedAnswers::flush(QTcpSocket* socket)
{
    const auto it = waiting_.find(socket);
    if (it == waiting_.end())
        return;
    auto& places = it->second;
    bool written = false;
    while (!places.empty() && places.front()->answer) {
        if (socket->state() == QAbstractSocket::ConnectedState) {
            places.front()->answer->write(places.front()->responder);
            written = true;
        }
        places.pop_front();
    }
    // Sent now rather than once the event loop gets round to the socket: a batch of publishes is
    // answered in one go, and each client waits for its own answer only.
    if (written)
        socket->flush();
}

} // namespace tavrin
