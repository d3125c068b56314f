// Texts that begin with invisible characters keep every character through each JSON record they
// travel in: the history file, the clip payload and the pairing records, so fingerprints taken over
// the text as stored stay true on every device.
#include "support/HistoryTestSupport.h"

#include "Platform/Json/Json.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Sync/CloudPayload.h"
#include "Shared/Model/Capture/ImageImport.h"

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Each row puts an invisible character where a decoder could take it for a stream marker and drop
// it. The row with two marks shows the loss of just one, and the row with a mark alone would
// become an empty text if it were stripped.
const struct {
    const char* name;
    QString text;
} leadingCharacters[] = {
    {"byte-order mark", QStringLiteral("\uFEFFBOM first")},
    {"two byte-order marks", QStringLiteral("\uFEFF\uFEFFtwice")},
    {"byte-order mark alone", QStringLiteral("\uFEFF")},
    {"zero-width space", QStringLiteral("\u200Bhello")},
    {"word joiner", QStringLiteral("\u2060joined")},
    {"byte-order mark then a line", QStringLiteral("\uFEFF标题\n正文")},
};

class TextFidelity : public HistoryStoreFixture {};

} // namespace

TEST_F(TextFidelity, HistoryFileKeepsTextTitleAndFingerprint)
{
    for (const auto& c : leadingCharacters) {
        SCOPED_TRACE(c.name);
        // Every row starts from an empty history, which lets the size check below expect exactly
        // one record and front() be the clip just captured.
        store->transaction([](HistoryState& state) { state.records.clear(); });
        const Clip captured = CaptureService::text(c.text, QStringLiteral("\uFEFF来源"));
        store->capture(captured);
        // A transaction reads the file back and writes it again: the text must survive both.
        store->transaction([](HistoryState&) {});
        const HistoryState state = store->snapshot();
        ASSERT_EQ(state.records.size(), 1u);
        const Clip& stored = state.records.front();
        EXPECT_EQ(stored.text, c.text);
        // The title is compared with the one the capture produced, not with a literal, so this
        // checks storage and not how titles are derived.
        EXPECT_EQ(stored.title, captured.title);
        EXPECT_EQ(stored.source, QStringLiteral("\uFEFF来源"));
        // The expected fingerprint is computed again from the row's own text, so it differs as
        // soon as stored text and fingerprint stop belonging together.
        EXPECT_EQ(stored.fingerprint, ImageImport::textFingerprint(c.text));
    }
}

TEST_F(TextFidelity, ClipPayloadArrivesWhole)
{
    const QString event = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
    const QString sender = QStringLiteral("0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d");
    for (const auto& c : leadingCharacters) {
        SCOPED_TRACE(c.name);
        // The payload is made straight from a capture and decoded with the same store, without
        // passing through the history's records.
        const QByteArray payload = CloudProtocol::payload(CaptureService::text(c.text, QStringLiteral("桌面")), *store, false);
        const Clip received = CloudProtocol::clip(payload, event, sender, QStringLiteral("6c1f5a3e-0b7d-4e29-9a41-2d8c7b6e5f40"),
                                                  *store, false);
        EXPECT_EQ(received.text, c.text);
        EXPECT_EQ(received.fingerprint, ImageImport::textFingerprint(c.text));
    }
}

TEST_F(TextFidelity, PairingRecordsKeepEveryField)
{
    for (const auto& c : leadingCharacters) {
        SCOPED_TRACE(c.name);
        PairingRecord record;
        record.id = c.text;
        record.environment = c.text;
        record.state = QStringLiteral("pending");
        record.desktop.deviceId = c.text;
        record.desktop.ownerId = c.text;
        // The text is also used as an object key, because keys and values may take different paths
        // through a JSON writer and reader.
        record.confirmations[c.text] = true;
        record.hello = c.text;
        // Dumping to bytes and parsing again matters: handing the JSON value directly to fromJson
        // would skip the encoding in which a leading mark can be lost.
        const PairingRecord decoded = PairingRecord::fromJson(Json::parse(Json::dump(record.toJson())));
        EXPECT_EQ(decoded, record);
        EXPECT_EQ(decoded.id, c.text);
        EXPECT_EQ(decoded.confirmations.count(c.text), 1u) << "object keys keep the character too";
    }
}
