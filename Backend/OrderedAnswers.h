// The answers of one HTTP server, written on each connection in the order its requests came,
// whether a route answers at once or later (a publish committed off the event loop); an answer
// whose connection has gone is dropped.
#pragma once

#include "Backend/HttpAnswer.h"

#include <QHttpServerResponder>
#include <QObject>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tavrin {

class OrderedAnswers : public QObject {
public:
    using QObject::QObject;
    using Answer = std::function<void(HttpAnswer)>;

    // Takes the place of the answer to the request just read from `socket`, to be written through
    // `responder`. Call the result once, on this object's thread; later calls do nothing.
    Answer reserve(QHttpServerResponder responder, QTcpSocket* socket);

private:
    struct Place {
        explicit Place(QHttpServerResponder r) : responder(std::move(r)) {}
        QHttpServerResponder responder;
        std::optional<HttpAnswer> answer;
    };
    void flush(QTcpSocket* socket);

    std::map<QTcpSocket*, std::deque<std::shared_ptr<Place>>> waiting_;
};

} // namespace tavrin
