// Qt Sql connection handling for SQLite and PostgreSQL.
#include "Backend/Database.h"

#include "Platform/Json/Json.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <map>

namespace tavrin {

namespace {

QAtomicInteger<int> connectionCounter;

QString describe(const QSqlError& error)
{
    return error.text();
}

// One per SQLite file in this process, shared by its connections.
std::shared_ptr<std::mutex> turnFor(const QString& file)
{
    static std::mutex guard;
    static std::map<QString, std::weak_ptr<std::mutex>> turns;
    std::lock_guard lock(guard);
    std::shared_ptr<std::mutex> turn = turns[file].lock();
    if (!turn) {
        turn = std::make_shared<std::mutex>();
        turns[file] = turn;
    }
    return turn;
}

} // namespace

struct Database::Statements {
    QHash<QString, QSqlQuery> prepared;
};

Database::Database(Driver driver, QString connectionName, QString location)
    : driver_(driver)
    , connectionName_(std::move(connectionName))
    , location_(std::move(location))
    , statements_(std::make_unique<Statements>())
{
}

std::unique_ptr<Database> Database::open(const QString& urlOrPath)
{
    const QString name = QStringLiteral("tavrin-cloud-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    const bool postgres = urlOrPath.startsWith(QLatin1String("postgresql://"))
        || urlOrPath.startsWith(QLatin1String("postgres://"));
    std::unique_ptr<Database> database(new Database(postgres ? Driver::Postgres : Driver::Sqlite, name, urlOrPath));

    if (postgres) {
        const QUrl url(urlOrPath, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw DatabaseError("invalid PostgreSQL URL");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        QString dbName = url.path();
        if (dbName.startsWith(QLatin1Char('/')))
            dbName.remove(0, 1);
        db.setDatabaseName(dbName.isEmpty() ? url.userName() : dbName);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        if (!db.open()) {
            const QString message = describe(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw DatabaseError("cannot open PostgreSQL: " + message.toStdString());
        }
        database->exec(QStringLiteral("SET client_min_messages TO WARNING"));
    } else {
        const QFileInfo info(urlOrPath);
        QDir().mkpath(info.absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(info.absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            const QString message = describe(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw DatabaseError("cannot open SQLite: " + message.toStdString());
        }
        QFile::setPermissions(info.absoluteFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        database->fileTurn_ = turnFor(info.absoluteFilePath());
        database->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        database->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return database;
}

Database::~Database()
{
    statements_.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

void Database::ensureSchema(const QStringList& statements)
{
    transaction([&] {
        // Concurrent "CREATE TABLE IF NOT EXISTS" from several servers on one PostgreSQL database can collide.
        if (driver_ == Driver::Postgres)
            exec(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {QVariant::fromValue<qlonglong>(0x7461767269)});
        for (const QString& statement : statements)
            exec(statement);
    });
}

int Database::deleteBatch(const QString& table, const QString& keys, const QString& condition, QVariantList values, int limit)
{
    values.append(limit);
    exec(QStringLiteral("DELETE FROM %1 WHERE (%2) IN (SELECT %2 FROM %1 WHERE %3 LIMIT ?)").arg(table, keys, condition), values);
    return changedRows_;
}

void Database::serialize(const QString& key)
{
    if (driver_ == Driver::Postgres)
        exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"), {key});
}

bool Database::listen(const QString& channel, std::function<void(const QString& payload)> received)
{
    if (driver_ != Driver::Postgres)
        return false;
    listeners_[channel] = std::move(received);
    subscribe();
    return true;
}

void Database::subscribe()
{
    QSqlDriver* driver = QSqlDatabase::database(connectionName_, false).driver();
    QObject::disconnect(driver, &QSqlDriver::notification, nullptr, nullptr);
    QObject::connect(driver, &QSqlDriver::notification, driver,
                     [this](const QString& name, QSqlDriver::NotificationSource source, const QVariant& payload) {
                         const auto it = listeners_.find(name);
                         if (source == QSqlDriver::OtherSource && it != listeners_.end())
                             it->second(payload.toString());
                     });
    for (const auto& [channel, received] : listeners_)
        if (!driver->subscribedToNotifications().contains(channel))
            driver->subscribeToNotification(channel);
}

void Database::notify(const QString& channel, const QString& payload)
{
    if (driver_ == Driver::Postgres)
        exec(QStringLiteral("SELECT pg_notify(?, ?)"), {channel, payload});
}

void Database::addColumnIfMissing(const QString& table, const QString& column, const QString& definition)
{
    if (driver_ == Driver::Postgres) {
        exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 %3").arg(table, column, definition));
        return;
    }
    if (!one(QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name = ?").arg(table), {column}))
        exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, definition));
}

std::vector<Database::Row> Database::exec(const QString& sql, const QVariantList& values)
{
    try {
        return run(sql, values);
    } catch (const DatabaseError&) {
        if (depth_ > 0 || !reopenIfLost())
            throw;
    }
    return run(sql, values);
}

QString Database::verbatimText(const QString& text)
{
    return QString::fromUtf8(Json::dump(json(Json::toStd(text))));
}

QString Database::fromVerbatimText(const QString& stored)
{
    if (!stored.startsWith(QLatin1Char('"')))
        return stored;
    try {
        const json value = Json::parse(stored.toUtf8());
        if (value.is_string())
            return Json::fromStd(value.get<std::string>());
    } catch (const DecodeError&) {
    }
    return stored;
}

bool Database::reopenIfLost()
{
    if (driver_ != Driver::Postgres)
        return false;
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    {
        QSqlQuery probe(db);
        if (probe.exec(QStringLiteral("SELECT 1")))
            return false;
    }
    statements_->prepared.clear();
    db.close();
    if (!db.open())
        return false;
    QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO WARNING"));
    // A new connection listens to nothing yet.
    subscribe();
    return true;
}

std::vector<Database::Row> Database::run(const QString& sql, const QVariantList& values)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    std::vector<Row> rows;
    auto collect = [&](QSqlQuery& query) {
        if (query.isSelect()) {
            const int columns = query.record().count();
            while (query.next()) {
                Row row;
                row.reserve(columns);
                for (int i = 0; i < columns; ++i)
                    row.append(query.value(i));
                rows.push_back(std::move(row));
            }
        } else {
            changedRows_ = query.numRowsAffected();
        }
        query.finish();
    };

    // PostgreSQL prepares only data statements, so a statement without values runs directly.
    if (values.isEmpty()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(sql))
            throw DatabaseError("statement failed: " + describe(query.lastError()).toStdString());
        collect(query);
        return rows;
    }

    auto it = statements_->prepared.find(sql);
    if (it == statements_->prepared.end()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw DatabaseError("prepare failed: " + describe(query.lastError()).toStdString());
        it = statements_->prepared.insert(sql, query);
    }
    QSqlQuery& query = it.value();
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& value = values[i];
        // A null QString is still text: bind it as '' so NOT NULL columns accept it.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.bindValue(i, QStringLiteral(""));
        else
            query.bindValue(i, value);
    }
    if (!query.exec()) {
        const QString message = describe(query.lastError());
        statements_->prepared.erase(it);
        throw DatabaseError("statement failed: " + message.toStdString());
    }
    collect(query);
    return rows;
}

std::optional<Database::Row> Database::one(const QString& sql, const QVariantList& values)
{
    auto rows = exec(sql, values);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

void Database::transaction(const std::function<void()>& work)
{
    if (depth_ > 0) {
        work();
        return;
    }
    std::unique_lock<std::mutex> turn;
    if (fileTurn_)
        turn = std::unique_lock(*fileTurn_);
    begin();
    depth_ = 1;
    try {
        work();
    } catch (...) {
        depth_ = 0;
        rollback();
        throw;
    }
    depth_ = 0;
    commit();
}

void Database::begin()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (!db.transaction() && !(reopenIfLost() && db.transaction()))
        throw DatabaseError("begin failed: " + describe(db.lastError()).toStdString());
}

void Database::commit()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (!db.commit()) {
        const QString message = describe(db.lastError());
        db.rollback();
        throw DatabaseError("commit failed: " + message.toStdString());
    }
}

void Database::rollback()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    db.rollback();
}

} // namespace tavrin
