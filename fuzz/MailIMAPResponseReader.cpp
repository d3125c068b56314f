// Server bytes, cut into reads of fuzzer-chosen sizes, either complete a response, wait for more,
// or fail with one of the reader's messages; the buffer never holds more than the client allows,
// and a streamed SEARCH keeps at most its count of distinct UIDs, ascending.
#include "Shared/Mail/MailIMAPResponseReader.h"
#include "Shared/Model/ClipboardFailure.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the read size, as reads of the socket come in any size, and whether
    // SEARCH data is streamed.
    const bool search = (data[0] & 1) != 0;
    const std::size_t step = std::size_t(data[0] >> 1) * 128 + 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    tavrin::MailIMAPResponseReader reader(QStringLiteral("tv1"));
    constexpr qsizetype keep = 50;
    if (search)
        reader.readSearch(7, keep);
    QByteArray buffer;
    try {
        for (qsizetype at = 0; at < bytes.size(); at += qsizetype(step)) {
            buffer.append(bytes.mid(at, qsizetype(step)));
            if (reader.read(buffer))
                break;
            if (buffer.size() > tavrin::MailIMAPResponseReader::lineLimit + qsizetype(step)
                && reader.literals.isEmpty() && reader.lines.isEmpty())
                std::abort(); // waiting for a line end beyond the limit must have failed
        }
    } catch (const tavrin::ClipboardFailure&) {
    }
    const QList<quint32> uids = reader.searchUIDs();
    if (uids.size() > keep)
        std::abort();
    for (qsizetype i = 0; i < uids.size(); ++i) {
        if (uids[i] <= 7 || (i > 0 && uids[i] <= uids[i - 1]))
            std::abort();
    }
    return 0;
}
