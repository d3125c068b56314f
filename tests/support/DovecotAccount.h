// One Dovecot with one mail account, shared by every test of a suite.
#pragma once

#include "DovecotServer.h"

#include <QStringList>

#include <memory>

namespace tavrin::test {

class DovecotAccount {
public:
    DovecotAccount(QString email, QString password) : email_(std::move(email)), password_(std::move(password)) {}

    // From SetUpTestSuite; does nothing where Dovecot is not installed.
    void start()
    {
        if (!DovecotServer::available())
            return;
        server_ = std::make_unique<DovecotServer>();
        server_->addAccount(email_, password_);
        started_ = server_->start();
    }
    // From TearDownTestSuite.
    void stop() { server_.reset(); }

    bool installed() const { return DovecotServer::available(); }
    bool started() const { return started_; }
    DovecotServer& server() const { return *server_; }
    // What points a program's mail collector at this server: "NAME=value" entries.
    QStringList environment() const
    {
        return {QStringLiteral("TAVRIN_IMAP_SERVER=127.0.0.1:%1").arg(server_->port()),
                QStringLiteral("TAVRIN_IMAP_CA_FILE=") + server_->caFile()};
    }
    const QString& email() const { return email_; }
    const QString& password() const { return password_; }

private:
    QString email_;
    QString password_;
    std::unique_ptr<DovecotServer> server_;
    bool started_ = false;
};

} // namespace tavrin::test
