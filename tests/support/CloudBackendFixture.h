// A GoogleTest fixture that runs each test against a fresh tavrin-cloud on SQLite and, when
// TAVRIN_TEST_POSTGRES_URL is set, on PostgreSQL; with helpers for accounts and sealed-looking values.
#pragma once

#include "CloudProcess.h"
#include "CloudTestClient.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"

#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>

namespace tavrin::test {

class CloudBackendTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        CloudProcess::Options options;
        if (GetParam() == "postgresql") {
            options.database = qEnvironmentVariable("TAVRIN_TEST_POSTGRES_URL");
            if (options.database.isEmpty())
                GTEST_SKIP() << "TAVRIN_TEST_POSTGRES_URL is not set (scripts/with-postgres sets it)";
        }
        configure(options);
        cloud = std::make_unique<CloudProcess>(options);
        ASSERT_TRUE(cloud->start()) << cloud->errorText().toStdString();
    }

    void TearDown() override
    {
        if (!cloud)
            return;
        cloud->stop();
        if (HasFailure())
            std::cerr << "tavrin-cloud log:\n" << cloud->logText().toStdString() << std::endl;
    }

    // Lets a suite add arguments or environment before the server starts.
    virtual void configure(CloudProcess::Options&) {}

    // Restarts the server on the same data (and database).
    void restart()
    {
        cloud->stop();
        ASSERT_TRUE(cloud->start()) << cloud->errorText().toStdString();
    }

    std::unique_ptr<CloudTestClient> client() { return std::make_unique<CloudTestClient>(*cloud); }

    // A client signed in to a new account (unique address per call).
    std::unique_ptr<CloudTestClient> account()
    {
        auto c = client();
        const QString email = QStringLiteral("user-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        const QString owner = c->signInNewAccount(*cloud, email);
        EXPECT_FALSE(owner.isEmpty()) << cloud->logText().toStdString();
        return c;
    }

public:
    static std::string uuid() { return Uuid::lowerText(Uuid::random()).toStdString(); }
    static std::string upperUuid() { return Uuid::upperText(Uuid::random()).toStdString(); }
    static std::string digestOf(const std::string& text)
    {
        return Crypto::sha256(QByteArray::fromStdString(text)).toHex().toStdString();
    }
    // A CipherEnvelope-shaped object with random bytes.
    static json envelope(int ciphertextBytes = 40)
    {
        return json{{"v", 1},
                    {"nonce", Base64::encode(Crypto::randomBytes(12)).toStdString()},
                    {"ciphertext", Base64::encode(Crypto::randomBytes(ciphertextBytes)).toStdString()}};
    }
    // ASCII text standing in for a sealed payload.
    static std::string sealed(int bytes, char fill = 'A') { return std::string(size_t(bytes), fill); }

    static json publishBody(const std::string& id, const std::string& device, const std::string& data,
                            const std::string& digest, bool historyOnly = false)
    {
        return json{{"id", id}, {"device", device}, {"parts", 1}, {"part", 0}, {"data", data}, {"digest", digest},
                    {"historyOnly", historyOnly}};
    }

    static qint64 cursorOf(const CloudTestClient::Response& r, const char* key = "cursor")
    {
        return std::stoll(r.object.at(key).get<std::string>());
    }

protected:
    std::unique_ptr<CloudProcess> cloud;
};

inline std::string backendName(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

#define TAVRIN_CLOUD_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(std::string("sqlite"), std::string("postgresql")), \
                             ::tavrin::test::backendName)

} // namespace tavrin::test
