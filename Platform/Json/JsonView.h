// Strict typed reading of large JSON texts on simdjson, with the rules and messages of Json:: (a
// missing key or a value of another JSON type is a DecodeError, null reads as absent), for the
// stores that read megabytes of their own records on every snapshot.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVarLengthArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <simdjson.h>
#include <string_view>
#include <utility>

namespace tavrin {

// One value of a parsed Document; valid while the document lives.
class JsonView {
public:
    // One complete JSON text, parsed whole and checked (syntax, UTF-8, depth) before any value is read.
    class Document {
    public:
        // Throws DecodeError on anything that is not one complete JSON text, or that nests arrays and
        // objects deeper than Json::maxDepth, exactly as Json::parse does.
        explicit Document(const QByteArray& bytes);
        ~Document();
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;

        JsonView root() const { return JsonView(root_); }

        // Lets go of the thread's kept parser, which holds buffers sized for its largest text.
        static void releaseSpare();

    private:
        // Taken from the thread's spare parser when it has one, and given back, so a large text does
        // not map and fault in fresh buffers on every parse.
        std::unique_ptr<simdjson::dom::parser> parser_;
        simdjson::dom::element root_;
    };

    // An object's members, gathered in one pass (below).
    class Object;
    // The members of a record whose keys the reader knows, each put in its slot in one pass (below).
    template <std::size_t N>
    class Members;

    // A member of a compact flat object read in place: a plain string (no escapes, controls or bytes
    // outside ASCII) or an integer of at most 18 digits without leading zeros.
    struct FlatMember {
        std::string_view key;
        bool isText = false;
        std::string_view text;
        std::int64_t integer = 0;
    };
    // The members of text when it is exactly such an object, with nothing around it; nothing for any
    // other text, which then needs a Document. Every sealed envelope has this form, and scanning its
    // megabytes of Base64 in place beats any parser.
    static std::optional<QVarLengthArray<FlatMember, 4>> flatObject(QByteArrayView text);

    JsonView() = default;
    explicit JsonView(simdjson::dom::element element) : element_(element) {}

    bool isNull() const { return element_.is_null(); }
    bool isArray() const { return element_.is_array(); }
    bool isObject() const { return element_.is_object(); }
    // Throws DecodeError "JSON value \"key\" is not an array".
    simdjson::dom::array array(const char* key) const;
    // Throws DecodeError "JSON value \"key\" is missing".
    [[noreturn]] static void missing(const char* key);

    // Single values, as Json:: reads members; key names the value in messages.
    QString string(const char* key) const;
    // A string of record metadata (a source, a device, a time text), which repeats across records:
    // the same text as string(), kept in a bounded pool for the process's life so that its copies cost
    // nothing. Never for content.
    QString metadataString(const char* key) const;
    std::string_view stringView(const char* key) const;
    bool boolean(const char* key) const;
    std::int64_t integer(const char* key) const;
    std::uint64_t unsignedInteger(const char* key) const;
    double number(const char* key) const;
    QUuid uuid(const char* key) const;

    // The same value as Json::parse would have made of it, for records read with nlohmann.
    json toJson() const;

private:
    template <std::size_t N>
    friend class Members;
    simdjson::dom::element element_;
};

// An object's members, gathered in one pass. As in Json::parse, of two equal keys the last counts.
class JsonView::Object {
public:
    // Throws DecodeError unless value is an object.
    explicit Object(JsonView value);

    // The member, or nothing when missing or JSON null.
    std::optional<JsonView> member(std::string_view key) const;
    // Throws DecodeError when missing or null.
    JsonView required(const char* key) const;

    QString string(const char* key) const;
    // The string's UTF-8 bytes in the document, unconverted.
    std::string_view stringView(const char* key) const;
    std::optional<QString> optionalString(const char* key) const;
    bool boolean(const char* key) const;
    std::optional<bool> optionalBoolean(const char* key) const;
    std::int64_t integer(const char* key) const;
    std::optional<std::int64_t> optionalInteger(const char* key) const;
    std::uint64_t unsignedInteger(const char* key) const;
    std::optional<std::uint64_t> optionalUnsignedInteger(const char* key) const;
    double number(const char* key) const;
    QUuid uuid(const char* key) const;
    Date date(const char* key) const;
    std::optional<Date> optionalDate(const char* key) const;

    // In document order, duplicates included.
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }

private:
    QVarLengthArray<std::pair<std::string_view, JsonView>, 24> members_;
    // Keys in strictly ascending byte order (as the writers here put them) hold no duplicates, and
    // lookups made in that same order then walk forward from where the last one stopped.
    bool ascending_ = true;
    mutable qsizetype next_ = 0;
};

// An object's members named in `keys` (literals), which must be in ascending byte order (the order the
// writers here put them in): one pass puts each in its slot, so a record of twenty fields is read
// without looking one up. As Object reads them: the last of equal keys counts, JSON null reads as
// absent, other keys are passed over.
template <std::size_t N>
class JsonView::Members {
    static_assert(N <= 32, "one bit of the mask per key");

public:
    // Throws DecodeError unless value is an object.
    Members(JsonView value, const std::array<std::string_view, N>& keys) : keys_(keys)
    {
        if (!value.isObject())
            throw DecodeError("JSON value is not an object");
        std::size_t next = 0;
        for (auto field : simdjson::dom::object(value.element_)) {
            // Keys are sorted, and members in that order find their slot a step or two on from the
            // last; any other order is searched from the start.
            std::size_t slot = N;
            for (std::size_t i = next; i < N; ++i) {
                if (sameKey(field.key, keys[i])) {
                    slot = i;
                    break;
                }
            }
            for (std::size_t i = 0; slot == N && i < next; ++i) {
                if (sameKey(field.key, keys[i]))
                    slot = i;
            }
            if (slot == N)
                continue;
            if (field.value.is_null()) {
                present_ &= ~(std::uint32_t(1) << slot);
            } else {
                slots_.at[slot] = JsonView(field.value);
                present_ |= std::uint32_t(1) << slot;
            }
            next = slot + 1;
        }
    }

    std::optional<JsonView> member(std::size_t slot) const
    {
        return has(slot) ? std::optional<JsonView>(slots_.at[slot]) : std::nullopt;
    }
    JsonView required(std::size_t slot) const
    {
        if (!has(slot))
            missing(key(slot));
        return slots_.at[slot];
    }
    // Null-terminated: the keys are literals.
    const char* key(std::size_t slot) const { return keys_[slot].data(); }

    QString string(std::size_t slot) const { return required(slot).string(key(slot)); }
    std::string_view stringView(std::size_t slot) const { return required(slot).stringView(key(slot)); }
    QString metadataString(std::size_t slot) const { return required(slot).metadataString(key(slot)); }
    std::optional<QString> optionalMetadataString(std::size_t slot) const
    {
        return has(slot) ? std::optional<QString>(slots_.at[slot].metadataString(key(slot))) : std::nullopt;
    }
    std::optional<QString> optionalString(std::size_t slot) const
    {
        return has(slot) ? std::optional<QString>(slots_.at[slot].string(key(slot))) : std::nullopt;
    }
    bool boolean(std::size_t slot) const { return required(slot).boolean(key(slot)); }
    std::optional<std::int64_t> optionalInteger(std::size_t slot) const
    {
        return has(slot) ? std::optional<std::int64_t>(slots_.at[slot].integer(key(slot))) : std::nullopt;
    }
    QUuid uuid(std::size_t slot) const { return required(slot).uuid(key(slot)); }
    std::optional<Date> optionalDate(std::size_t slot) const
    {
        return has(slot) ? std::optional<Date>(Date::fromReferenceSeconds(slots_.at[slot].number(key(slot))))
                         : std::nullopt;
    }

private:
    bool has(std::size_t slot) const { return (present_ >> slot) & 1; }

    // Inline: keys are a few bytes, where a call to memcmp costs more than the comparison.
    static bool sameKey(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }

    const std::array<std::string_view, N>& keys_;
    // Only the slots of present members are ever written or read: nothing to clear for each record.
    union Slots {
        Slots() {}
        JsonView at[N];
    } slots_;
    std::uint32_t present_ = 0;
};

} // namespace tavrin
