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

    // Single values, as Json:: reads members; key names the value in messages.
    QString string(const char* key) const;
    std::string_view stringView(const char* key) const;
    bool boolean(const char* key) const;
    std::int64_t integer(const char* key) const;
    std::uint64_t unsignedInteger(const char* key) const;
    double number(const char* key) const;
    QUuid uuid(const char* key) const;

    // The same value as Json::parse would have made of it, for records read with nlohmann.
    json toJson() const;

private:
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

} // namespace tavrin
