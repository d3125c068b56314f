// How relay messages move the phone's relay state: the handshake, the directory flag, presence
// and event-only modes, members and profiles, and whom each message wakes.
#include "Shared/Cloud/Relay/RelayState.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "support/Probes.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::failureOf;

// The ready builder and feed both use this value, so a default handshake matches. The comparison
// is literal, and one trailing slash is enough for a refusal.
const QString rpcBase = QStringLiteral("https://127.0.0.1:8443/rest/v1/rpc");

// What one call to feed observed. The reply flag can become true only for a ready message, since
// other types never reach acceptReady. When feed throws, this record is lost, so tests of a
// failure have to look at the state instead.
struct Fed {
    bool profileReply = false;
    RelayState::Effects effects;
    int decodedProfiles = 0;
};

// One message as the connection handles it; a profile object whose "id" is "bad" fails to decode.
Fed feed(RelayState& state, const json& message, const std::optional<QString>& ticket = std::nullopt)
{
    Fed fed;
    // The message goes through text and decode, so a mistyped member arrives here as absent, just
    // as RelayMessage reports it.
    const RelayMessage m = RelayMessage::decode(QString::fromUtf8(Json::dump(message)));
    // The handshake is accepted and its modes adopted before apply runs. The order matters because
    // apply refuses messages such as "state" or "change" on a state that has seen no ready.
    if (m.type == QLatin1String("ready")) {
        fed.profileReply = state.acceptReady(m, CloudProtocol::environment(), rpcBase, ticket);
        state.adoptReadyModes(m);
    }
    // The state decodes profiles through this callback, which lets the test count them and make
    // one fail. An exception thrown inside passes through apply to the caller of feed.
    fed.effects = state.apply(m, [&](const json& profiles) {
        QList<CloudDevice> out;
        for (const json& p : profiles) {
            // Reading a member with a default needs an object. That holds because decode yields
            // profiles only when every element is one. A missing id reads as the empty string.
            if (p.value("id", "") == "bad")
                throw ClipboardFailure(QStringLiteral("设备资料无效"));
            out.append(CloudDevice(Json::fromStd(p.value("id", "")), "n", "iOS", "iphone"));
            ++fed.decodedProfiles;
        }
        return out;
    });
    return fed;
}

// A handshake that matches this deployment unless told otherwise. The extra members overwrite
// those of the same name, so {"rpcBase", 1} replaces the good address. They cannot remove one,
// which is why the row without an environment is built with message instead.
json ready(json extra = json::object())
{
    json m{{"version", 1},
           {"type", "ready"},
           {"environment", Json::toStd(CloudProtocol::environment())},
           {"rpcBase", Json::toStd(rpcBase)}};
    m.update(extra);
    return m;
}

json message(const char* type, json extra = json::object())
{
    json m{{"version", 1}, {"type", type}};
    m.update(extra);
    return m;
}

// Each row feeds its messages in order to a new state and compares the first failure. The type
// "hello" gets through decode, which accepts any string, and is refused only by apply. A second
// ready on the same state is allowed, and a failure from the profile decoder arrives with its own
// text.
TEST(RelayStateTest, HandshakeMustComeFirstAndNameThisDeployment)
{
    struct Case {
        const char* name;
        std::vector<json> messages;
        const char* expected;
    };
    const std::string env = Json::toStd(CloudProtocol::environment());
    const Case cases[] = {
        {"state before ready", {message("state")}, "通知握手缺失"},
        {"change before ready", {message("change", {{"channel", "sync"}})}, "通知握手缺失"},
        {"unknown type after ready", {ready(), message("hello")}, "通知握手缺失"},
        {"lifecycle echoed back", {ready(), message("lifecycle")}, "通知握手缺失"},
        {"ready with trailing slash", {ready({{"rpcBase", Json::toStd(rpcBase) + "/"}})}, "通知数据环境不匹配"},
        {"ready of another deployment", {ready({{"environment", env + "x"}})}, "通知数据环境不匹配"},
        {"ready without environment", {message("ready", {{"rpcBase", Json::toStd(rpcBase)}})}, "通知数据环境不匹配"},
        {"ready with a numeric rpcBase", {ready({{"rpcBase", 1}})}, "通知数据环境不匹配"},
        {"undecodable profile", {ready({{"profiles", json::array({{{"id", "bad"}}})}})}, "设备资料无效"},
        {"every known type after ready",
         {ready(), message("state"), message("change"), message("presence"), message("recovery"), ready()},
         "(no failure)"},
    };
    for (const Case& c : cases) {
        RelayState state;
        EXPECT_EQ(failureOf([&] {
                      for (const json& m : c.messages)
                          feed(state, m);
                  }),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
}

TEST(RelayStateTest, EachMessageTypeRaisesTheDirectoryFlagAndWakesAsItShould)
{
    struct Case {
        const char* name;
        json message;
        bool dirty;
        bool verification;
        bool wake;
        bool reply;
    };
    // The braces nest as array, object, then name and value: one profile whose id is "a".
    const json profiles = json::array({{{"id", "a"}}});
    // For ready and presence, the flag goes up when there is no profiles member at all. A mistyped
    // one still counts as present, so "x" leaves the flag down, yet it earns no reply; an empty
    // array does. For change, the channel decides: "devices" raises the flag, "verification" posts
    // without waking, and any other or unreadable channel only wakes.
    const Case cases[] = {
        {"ready without profiles", ready(), true, true, true, false},
        {"ready with profiles", ready({{"profiles", profiles}}), false, true, true, true},
        {"ready with empty profiles", ready({{"profiles", json::array()}}), false, true, true, true},
        {"ready with mistyped profiles", ready({{"profiles", "x"}}), false, true, true, false},
        {"presence without profiles", message("presence"), true, false, true, false},
        {"presence with profiles", message("presence", {{"profiles", profiles}}), false, false, true, false},
        {"change on verification", message("change", {{"channel", "verification"}}), false, true, false, false},
        {"change on devices", message("change", {{"channel", "devices"}}), true, false, true, false},
        {"change on sync", message("change", {{"channel", "sync"}}), false, false, true, false},
        {"change without channel", message("change"), false, false, true, false},
        {"change with numeric channel", message("change", {{"channel", 3}}), false, false, true, false},
        {"state", message("state"), false, false, true, false},
        {"recovery", message("recovery"), false, false, true, false},
    };
    for (const Case& c : cases) {
        RelayState state;
        // Other types need a handshake first. It carries an empty profiles list so that it does
        // not ask for the directory itself.
        if (c.message["type"] != "ready")
            feed(state, ready({{"profiles", json::array()}}));
        // Cleared so that a raised flag can only come from the message under test. A false in the
        // table therefore means "not raised"; it does not show that a message lowers a flag
        // already up.
        state.directoryDirty = false;
        const Fed fed = feed(state, c.message);
        EXPECT_EQ(state.directoryDirty, c.dirty) << c.name;
        EXPECT_EQ(fed.effects.postVerificationChanged, c.verification) << c.name;
        EXPECT_EQ(fed.effects.wake, c.wake) << c.name;
        EXPECT_EQ(fed.profileReply, c.reply) << c.name;
    }
}

// Event-only counts only together with the "cloudflare" presence mode: with "polling" or no mode,
// eventOnly true in the message still ends as false.
TEST(RelayStateTest, PresenceModeEventOnlyAndTheConnectionState)
{
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const QString scope = QStringLiteral("scope-1");
    struct Case {
        const char* name;
        json ready;
        std::optional<bool> recovering;
        bool cloudPresence;
        bool eventOnly;
    };
    const Case cases[] = {
        {"cloudflare, event only, not recovering", ready({{"presenceMode", "cloudflare"}, {"eventOnly", true}}), false,
         true, true},
        {"cloudflare, event only, recovering", ready({{"presenceMode", "cloudflare"}, {"eventOnly", true}}), true, true,
         true},
        {"other presence mode", ready({{"presenceMode", "polling"}, {"eventOnly", true}}), false, false, false},
        {"no presence mode", ready({{"eventOnly", true}}), false, false, false},
        {"cloudflare without event only", ready({{"presenceMode", "cloudflare"}}), false, true, false},
    };
    for (const Case& c : cases) {
        RelayState state;
        state.scope = scope;
        // The connection state measures age from the last pong and compares scopes, so both are
        // set before anything is fed.
        state.pong = now;
        feed(state, c.ready);
        if (c.recovering)
            feed(state, message("recovery", {{"recovering", *c.recovering}}));
        EXPECT_EQ(state.cloudPresence, c.cloudPresence) << c.name;
        EXPECT_EQ(state.eventOnly, c.eventOnly) << c.name;
        EXPECT_EQ(state.recovering, c.recovering.value_or(true)) << c.name;
        // The second row is still recovering and is expected to be connected all the same, so
        // recovery does not enter into this answer.
        EXPECT_EQ(state.connectionState(true, true, true, scope, now), true) << c.name;
    }

    RelayState state;
    state.scope = scope;
    state.pong = now;
    // These arguments give true once ready has been fed, so the handshake alone makes the
    // difference.
    EXPECT_EQ(state.connectionState(true, true, true, scope, now), false) << "no handshake yet";
    feed(state, ready());
    // A false first argument gives no answer at all, while a false second or third, or another
    // scope, gives a definite no. Callers have to tell the empty result from false.
    EXPECT_EQ(state.connectionState(false, true, true, scope, now), std::nullopt);
    EXPECT_EQ(state.connectionState(true, false, true, scope, now), false);
    EXPECT_EQ(state.connectionState(true, true, false, scope, now), false);
    EXPECT_EQ(state.connectionState(true, true, true, QStringLiteral("scope-2"), now), false);
    // The bound is exclusive: an age of 44.999 s still counts as connected, 45 s does not.
    EXPECT_EQ(state.connectionState(true, true, true, scope, now.addingSeconds(44.999)), true);
    EXPECT_EQ(state.connectionState(true, true, true, scope, now.addingSeconds(45)), false)
        << "45 s after the last pong the relay counts as gone, socket or not";
}

// The steps share one state and build on each other, so their order is part of the test.
TEST(RelayStateTest, MembersProfilesAndRecoveringKeepTheirLastValues)
{
    RelayState state;
    const Fed first = feed(state, ready({{"devices", {"a", "b", "a"}}, {"profiles", json::array({{{"id", "a"}}})},
                                         {"recovering", false}}),
                           QStringLiteral("ticket-1"));
    EXPECT_EQ(first.decodedProfiles, 1);
    EXPECT_EQ(state.ticket, "ticket-1");
    // The repeated "a" collapses, because members are kept as a set.
    EXPECT_EQ(state.members, (QSet<QString>{"a", "b"}));
    ASSERT_TRUE(state.profiles);
    EXPECT_EQ(state.profiles->size(), 1);

    // All three members have the wrong type, so decode reports them absent and apply has nothing
    // to store. Clearing on absence would lose the member list with every message that does not
    // carry one.
    feed(state, message("state", {{"devices", {"a", 1}}, {"profiles", "none"}, {"recovering", "no"}}));
    EXPECT_EQ(state.members, (QSet<QString>{"a", "b"})) << "a mistyped member leaves the old value";
    EXPECT_EQ(state.profiles->size(), 1);
    EXPECT_FALSE(state.recovering);

    // Apply stores the devices before it decodes the profiles and does not roll back. After this
    // exception the state holds the new members, so a caller that catches it must not assume that
    // nothing changed.
    EXPECT_THROW(feed(state, message("presence", {{"devices", {"c"}}, {"profiles", json::array({{{"id", "bad"}}})}})),
                 ClipboardFailure);
    EXPECT_EQ(state.members, (QSet<QString>{"c"})) << "members before the failing profiles stay applied";

    // The end of a connection drops the handshake and the ticket, so the next connection needs a
    // ready of its own, while the pushed lists stay usable in between.
    state.connectionEnded();
    EXPECT_FALSE(state.ready);
    EXPECT_FALSE(state.ticket);
    EXPECT_TRUE(state.members) << "a connection's end keeps what was pushed";
    EXPECT_TRUE(state.profiles);
    // Stopping the session also forgets the lists and the scope. The directory flag is up
    // afterwards, which fits a state that no longer holds any profiles.
    state.sessionStopped();
    EXPECT_FALSE(state.members);
    EXPECT_FALSE(state.profiles);
    EXPECT_FALSE(state.scope);
    EXPECT_TRUE(state.directoryDirty);
}

} // namespace
} // namespace tavrin
