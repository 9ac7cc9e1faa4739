// Client groups: the members an administrator types and their stored text, the checks of a
// group, the stored values (their exact form, and a damaged group left out), and the
// matcher's choice of the first group in order, against a plain scan of many groups.
#include "dbread/client_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace dbread;

// Parses one member as a group's address list would hold it and records a test failure, with the
// parser's error, when the text is refused; the test then goes on with whatever the range holds,
// so a mistyped member in a test's setup fails at its own line instead of stopping the test.
AddressRange Member(std::string_view text) {
    AddressRange range;
    std::string error;
    EXPECT_TRUE(ParseAddressMember(text, range, error)) << text << ": " << error;
    return range;
}

// Builds a group whose members each pass through Member, with no users by default; the work,
// leisure and follows fields keep ClientGroup's own defaults, which the policy-word test below
// shows are valid.
ClientGroup Group(std::string name, std::vector<std::string_view> addresses,
                  std::vector<std::string> users = {}) {
    ClientGroup g;
    g.name = std::move(name);
    for (std::string_view a : addresses) g.addresses.push_back(Member(a));
    g.users = std::move(users);
    return g;
}

// Each case pairs typed text with its stored form, or with a fragment of the reason it is refused;
// every accepted form is also parsed again to prove the stored text names the same range.
TEST(ClientGroupsTest, MembersParseToTheirStoredText) {
    struct Case {
        std::string_view text;
        const char* stored;  // nullptr: refused
        const char* reason;  // part of the error of a refused one
    };
    using namespace std::string_view_literals;
    // The embedded-NUL case needs the sv literal: built from a plain char pointer, the string_view
    // would stop at the NUL and the text would read as the valid address before it.
    const Case cases[] = {
        // IPv4: an address, a block, a range; blanks around the parts.
        {"192.0.2.7", "192.0.2.7", ""},
        {" \t192.0.2.7 ", "192.0.2.7", ""},
        {"192.0.2.0/24", "192.0.2.0/24", ""},
        {"192.0.2.0 / 24", "192.0.2.0/24", ""},
        {"192.0.2.5/32", "192.0.2.5", ""},
        {"0.0.0.0/0", "0.0.0.0/0", ""},
        {"192.0.2.10-192.0.2.20", "192.0.2.10-192.0.2.20", ""},
        {"192.0.2.10 - 192.0.2.20", "192.0.2.10-192.0.2.20", ""},
        {"192.0.2.0-192.0.2.255", "192.0.2.0/24", ""},  // a range that is a block
        {"192.0.2.9-192.0.2.9", "192.0.2.9", ""},
        {"10.255.255.255-11.0.0.0", "10.255.255.255-11.0.0.0", ""},
        // IPv6, and IPv4 written as IPv6.
        {"2001:db8::1", "2001:db8::1", ""},
        {"2001:DB8:0:0::1", "2001:db8::1", ""},
        {"2001:db8::/32", "2001:db8::/32", ""},
        {"2001:db8::1-2001:db8::ff", "2001:db8::1-2001:db8::ff", ""},
        {"::/0", "::/0", ""},
        {"::ffff:192.0.2.1", "192.0.2.1", ""},
        {"::FFFF:c000:0201", "192.0.2.1", ""},
        {"::ffff:192.0.2.0/120", "192.0.2.0/24", ""},
        {"192.0.2.1-::ffff:192.0.2.9", "192.0.2.1-192.0.2.9", ""},
        // Refused, with the reason.
        {"", nullptr, "no address"},
        {"  ", nullptr, "no address"},
        {"192.0.2.1-", nullptr, "no address"},
        {"/24", nullptr, "no address"},
        {"192.0.2.1/24", nullptr, "host bits set in a CIDR block (the block is 192.0.2.0/24)"},
        {"2001:db8::1/64", nullptr, "host bits set in a CIDR block (the block is 2001:db8::/64)"},
        {"192.0.2.0/33", nullptr, "a prefix over 32"},
        {"2001:db8::/129", nullptr, "a prefix over 128"},
        {"192.0.2.0/", nullptr, "not a prefix length"},
        {"192.0.2.0/-1", nullptr, "not a prefix length"},
        {"192.0.2.0/24x", nullptr, "not a prefix length"},
        {"::ffff:192.0.2.0/64", nullptr, "reaches past the IPv4-mapped"},
        {"192.0.2.20-192.0.2.10", nullptr, "end is below its start"},
        {"2001:db8::2-2001:db8::1", nullptr, "end is below its start"},
        {"192.0.2.1-2001:db8::1", nullptr, "two address families"},
        {"example.com", nullptr, "not an address"},
        {"192.0.2", nullptr, "not an address"},
        {"192.0.2.256", nullptr, "not an address"},
        {"010.0.0.1", nullptr, "not an address"},  // octal to some readers
        {"0x7f.0.0.1", nullptr, "not an address"},
        {"2001:db8::1%eth0", nullptr, "not an address"},
        {"2001:db8::g", nullptr, "not an address"},
        {"2001:db8::1\0junk"sv, nullptr, "not an address"},
        {"192.0.2.1 192.0.2.2", nullptr, "not an address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        AddressRange range;
        std::string error;
        const bool ok = ParseAddressMember(c.text, range, error);
        // An assertion rather than an expectation, because after a wrong accept or refuse the
        // error text and the range hold nothing the checks below could compare.
        ASSERT_EQ(ok, c.stored != nullptr) << error;
        if (!ok) {
            // Reasons are matched as substrings, so a case names only the telling part, such as
            // the host-bits message that also states the block the administrator likely meant.
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(MemberText(range), c.stored);
        AddressRange again;
        // Reparsing the stored text must give an equal range, so a write followed by a read of the
        // stored values cannot drift.
        ASSERT_TRUE(ParseAddressMember(MemberText(range), again, error)) << error;
        EXPECT_EQ(again, range);
    }
}

TEST(ClientGroupsTest, RangesHoldTheirBoundsInNetworkOrder) {
    const AddressRange block = Member("192.0.2.0/23");
    EXPECT_FALSE(block.v6);
    EXPECT_EQ(block.first, (std::array<std::uint8_t, 16>{192, 0, 2, 0}));
    EXPECT_EQ(block.last, (std::array<std::uint8_t, 16>{192, 0, 3, 255}));
    // A mapped IPv6 address yields the same range as its IPv4 form, so both families of writing
    // meet in one comparison.
    EXPECT_EQ(Member("::ffff:10.1.2.3"), Member("10.1.2.3"));
    // A /126 leaves two host bits, so the last bound ends in 3 while the first ends in 0.
    const AddressRange six = Member("2001:db8::/126");
    EXPECT_TRUE(six.v6);
    EXPECT_EQ(six.first, (std::array<std::uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8}));
    EXPECT_EQ(six.last, (std::array<std::uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 3}));
}

// Client addresses are stricter than members: no surrounding blanks, blocks, ranges, brackets or
// host names, and "-" is no address; an accepted one equals the single-address member of the same
// text.
TEST(ClientGroupsTest, ClientAddressesAreSingleAddressesOnly) {
    struct Case {
        const char* text;
        const char* member;  // nullptr: no address
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8::7", "2001:db8::7"},
        {"::1", "::1"},
        {"", nullptr},
        {"-", nullptr},
        {" 192.0.2.7", nullptr},
        {"192.0.2.0/24", nullptr},
        {"192.0.2.1-192.0.2.2", nullptr},
        {"[2001:db8::7]", nullptr},
        {"host.example", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AddressRange a;
        ASSERT_EQ(ParseClientAddress(c.text, a), c.member != nullptr);
        if (c.member) {
            EXPECT_EQ(a, Member(c.member));
        }
    }
}

// From the numbers, a word packs as (first * 256 + second) * 65536 + third, e.g. {2, 2, 5} gives
// 0x02020005; each refused word below has a byte the sound ones never use: a middle byte of 0 or
// 4, or a top byte of 4 or 255.
TEST(ClientGroupsTest, PolicyWordsPackAsTheConsoleHandsThem) {
    EXPECT_EQ(PackPolicyWord({0, 1, 0x3FFF}), 0x00013FFFu);
    EXPECT_EQ(PackPolicyWord({3, 3, 0xFFFF}), 0x0303FFFFu);
    EXPECT_EQ(PackPolicyWord({2, 2, 5}), (2u * 256 + 2) * 65536 + 5);
    // Unpacking and packing again must give the same word back.
    for (std::uint32_t packed : {0x00013FFFu, 0x0303FFFFu, 0x01020000u}) {
        PeriodWord w;
        ASSERT_TRUE(UnpackPolicyWord(packed, w)) << packed;
        EXPECT_EQ(PackPolicyWord(w), packed);
    }
    for (std::uint32_t bad : {0u, 0x00003FFFu, 0x00043FFFu, 0x04013FFFu, 0xFFFFFFFFu}) {
        PeriodWord w;
        EXPECT_FALSE(UnpackPolicyWord(bad, w)) << bad;
    }
    // A group's default words are sound ones.
    std::string error;
    // A group with no members and untouched words validates, so the default work and leisure words
    // unpack.
    EXPECT_TRUE(ValidateGroup(Group("Default", {}), error)) << error;
}

TEST(ClientGroupsTest, ValidationRefusesWhatCannotBeStoredOrMatched) {
    // A /24 together with its own /25 is accepted: overlap inside a group is allowed, and only the
    // same range twice is refused.
    const ClientGroup sound = Group("Staff", {"192.0.2.0/24", "192.0.2.0/25"}, {"ann", "bob"});
    std::string error;
    ASSERT_TRUE(ValidateGroup(sound, error)) << error;

    struct Case {
        const char* what;
        void (*change)(ClientGroup&);
        const char* reason;
    };
    // Each case changes one thing in a copy of the sound group; the duplicate-range case writes
    // the /24 as a range, so equality is judged after parsing, and the error names the member by
    // its stored text.
    const Case cases[] = {
        {"no name", [](ClientGroup& g) { g.name.clear(); }, "1 to 63"},
        {"long name", [](ClientGroup& g) { g.name.assign(64, 'n'); }, "1 to 63"},
        {"control in name", [](ClientGroup& g) { g.name = "a\tb"; }, "printable"},
        {"blank around name", [](ClientGroup& g) { g.name = "Staff "; }, "blank"},
        {"same range twice",
         [](ClientGroup& g) { g.addresses.push_back(Member("192.0.2.0-192.0.2.255")); },
         "the member 192.0.2.0/24 twice"},
        {"user twice, other case", [](ClientGroup& g) { g.users.push_back("ANN"); },
         "the user \"ANN\" twice"},
        {"blank in user", [](ClientGroup& g) { g.users.push_back("carl x"); }, "blank"},
        {"control in user", [](ClientGroup& g) { g.users.push_back("carl\n"); }, "control"},
        {"empty user", [](ClientGroup& g) { g.users.push_back(""); }, "not a user name"},
        {"no-user mark", [](ClientGroup& g) { g.users.push_back("-"); }, "not a user name"},
        {"too many members",
         [](ClientGroup& g) {
             // Adding kMaxMembersPerGroup users to the two already there passes the limit of 4096
             // that the error text states.
             for (std::size_t i = 0; i < kMaxMembersPerGroup; ++i)
                 g.users.push_back("u" + std::to_string(i));
         },
         "more than 4096 members"},
        {"bad work word", [](ClientGroup& g) { g.work = 0x00003FFF; }, "work-time"},
        {"bad leisure word", [](ClientGroup& g) { g.leisure = 0x05013FFF; }, "leisure-time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case keeps each refusal down to the one change that case makes.
        ClientGroup g = sound;
        c.change(g);
        ASSERT_FALSE(ValidateGroup(g, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // A name of exactly kMaxGroupNameLength characters passes, while the 64-character case fails,
    // which fixes the upper bound at 63.
    ClientGroup longest = sound;
    longest.name.assign(kMaxGroupNameLength, 'n');
    EXPECT_TRUE(ValidateGroup(longest, error)) << error;

    // Across groups: names unique ignoring case; ranges may overlap.
    const ClientGroup other = Group("Lab", {"192.0.2.0/24"}, {"ann"});
    // The second group repeats a range and the user "ann" of the first, and both are allowed
    // across groups; the matcher settles such overlaps by order.
    EXPECT_TRUE(ValidateGroups({sound, other}, error)) << error;
    ClientGroup same = other;
    same.name = "STAFF";
    ASSERT_FALSE(ValidateGroups({sound, same}, error));
    // Errors number groups from 1, and a repeated name is found ignoring letter case.
    EXPECT_NE(error.find("group 2: the name \"STAFF\" twice"), std::string::npos) << error;
    ClientGroup bad = other;
    bad.users.push_back("Ann");
    ASSERT_FALSE(ValidateGroups({sound, bad}, error));
    // "ann" and "Ann" inside one group are a repeated user, reported with the group's number and
    // name.
    EXPECT_NE(error.find("group 2 \"Lab\": the user"), std::string::npos) << error;
    // The copies are renamed so that the count is the only fault; with one removed, exactly
    // kMaxGroups groups validate.
    std::vector<ClientGroup> many(kMaxGroups + 1, sound);
    for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "g" + std::to_string(i);
    ASSERT_FALSE(ValidateGroups(many, error));
    EXPECT_NE(error.find("more than 1000 groups"), std::string::npos) << error;
    many.pop_back();
    EXPECT_TRUE(ValidateGroups(many, error)) << error;
}

// Stored values are a Count plus GroupN values numbered from 1: members joined by newlines in
// stored form, users joined the same way, Follows as 0 or 1, and words in decimal.
TEST(ClientGroupsTest, StoredValuesHaveTheirExactForm) {
    ClientGroup lab = Group(
        "Lab",
        {"192.0.2.0-192.0.2.255", "2001:db8::/32", "::ffff:10.0.0.7", "10.0.0.10 - 10.0.0.20"},
        {"ann", "Bob"});
    lab.followsConsole = false;
    lab.work = PackPolicyWord({1, 1, 0x0005});
    lab.leisure = PackPolicyWord({0, 2, 0});
    ClientGroup guests = Group("Guests", {"198.51.100.9"});
    // PackPolicyWord({0, 1, 0x3FFF}) is 0x00013FFF, which is 65536 + 16383 = 81919, the value
    // expected below; Guests keep the default followsConsole, stored as "1".
    guests.work = guests.leisure = PackPolicyWord({0, 1, 0x3FFF});

    const GroupValues values = WriteGroupValues({lab, guests});
    const GroupValues expected = {
        {"Count", "2"},
        {"Group1Name", "Lab"},
        {"Group1Addresses", "192.0.2.0/24\n2001:db8::/32\n10.0.0.7\n10.0.0.10-10.0.0.20"},
        {"Group1Users", "ann\nBob"},
        {"Group1Follows", "0"},
        {"Group1Work", "16842757"},  // (1 * 256 + 1) * 65536 + 5
        {"Group1Leisure", "131072"},
        {"Group2Name", "Guests"},
        {"Group2Addresses", "198.51.100.9"},
        {"Group2Users", ""},
        {"Group2Follows", "1"},
        {"Group2Work", "81919"},
        {"Group2Leisure", "81919"},
    };
    EXPECT_EQ(values, expected);

    std::vector<std::string> problems;
    // Reading must give back the same groups, and writing those again the same values, so a
    // read-write cycle changes nothing.
    const std::vector<ClientGroup> read = ReadGroupValues(values, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], lab);
    EXPECT_EQ(read[1], guests);
    EXPECT_EQ(WriteGroupValues(read), values);

    // Value names ignore case, lines may end in CR, blank lines are no members.
    GroupValues typed = values;
    typed.erase("Group1Addresses");
    // Value names are looked up ignoring case, CR before a newline and blank lines are dropped,
    // and a trailing newline adds no member.
    typed["GROUP1ADDRESSES"] = "192.0.2.0/24\r\n\n2001:db8::/32\r\n10.0.0.7\n10.0.0.10-10.0.0.20\n";
    EXPECT_EQ(ReadGroupValues(typed), read);
    // With no Count, or a Count of 0, there are no groups.
    EXPECT_TRUE(ReadGroupValues({}).empty());
    EXPECT_TRUE(ReadGroupValues({{"Count", "0"}}).empty());
}

TEST(ClientGroupsTest, ADamagedGroupIsLeftOutAndReported) {
    const ClientGroup a = Group("A", {"192.0.2.1"});
    const ClientGroup b = Group("B", {"192.0.2.2"});
    const ClientGroup c = Group("C", {"192.0.2.3"});
    // Three sound groups; every case damages only the second, so the reader must keep A and C in
    // order and report exactly one problem.
    const GroupValues sound = WriteGroupValues({a, b, c});

    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> set;  // value, text (nullptr: erase)
        const char* problem;
    };
    // The "name of an earlier group" case renames B to "a", which clashes with "A" ignoring case;
    // the word cases separate text that is not decimal or too large for 32 bits from a decimal
    // word that fails to unpack.
    const Case cases[] = {
        {"bad member",
         {{"Group2Addresses", "192.0.2.2\n192.0.2.9/24"}},
         "group 2 \"B\": the member \"192.0.2.9/24\": host bits"},
        {"no name", {{"Group2Name", nullptr}}, "group 2: no Group2Name"},
        {"no follows", {{"Group2Follows", nullptr}}, "Group2Follows is not 0 or 1"},
        {"follows not 0/1", {{"Group2Follows", "yes"}}, "Group2Follows is not 0 or 1"},
        {"word not decimal", {{"Group2Work", "0x10000"}}, "Group2Work is not a policy word"},
        {"word too large", {{"Group2Leisure", "4294967296"}}, "Group2Leisure is not a policy"},
        {"word out of range", {{"Group2Work", "0"}}, "group 2 \"B\": a work-time policy word"},
        {"repeated member", {{"Group2Addresses", "192.0.2.2\n::ffff:192.0.2.2"}}, "twice"},
        {"bad user", {{"Group2Users", "x y"}}, "group 2 \"B\": a user name with a blank"},
        {"name of an earlier group",
         {{"Group2Name", "a"}},
         "group 2 \"a\": the name of an earlier"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GroupValues values = sound;
        // A null text erases the value, to test a missing one.
        for (const auto& [name, text] : k.set)
            if (text)
                values[name] = text;
            else
                values.erase(name);
        std::vector<std::string> problems;
        const std::vector<ClientGroup> read = ReadGroupValues(values, &problems);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[0], a);
        EXPECT_EQ(read[1], c);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(k.problem), std::string::npos) << problems[0];
    }

    // A Count that does not read gives no groups; one past the values names each missing.
    for (const char* count : {"", "x", "-1", "1001", " 3"}) {
        GroupValues values = sound;
        values["Count"] = count;
        std::vector<std::string> problems;
        EXPECT_TRUE(ReadGroupValues(values, &problems).empty()) << count;
        EXPECT_EQ(problems.size(), 1u) << count;
    }
    GroupValues values = sound;
    // A Count one past the stored groups still reads the three that exist and reports the fourth
    // by the name value it lacks.
    values["Count"] = "4";
    std::vector<std::string> problems;
    EXPECT_EQ(ReadGroupValues(values, &problems).size(), 3u);
    EXPECT_EQ(problems, std::vector<std::string>{"group 4: no Group4Name"});
}

// The matcher returns the 0-based index of the first group in list order that holds the client's
// address or names the user, or -1 when none does.
TEST(ClientGroupsTest, TheFirstGroupInOrderHoldingTheClientDecides) {
    const std::vector<ClientGroup> groups = {
        Group("Lab", {"10.0.0.0/24"}, {"alice"}),
        Group("Net", {"10.0.0.0/8", "2001:db8::/32"}),
        Group("Host", {"10.0.0.5", "192.168.1.10-192.168.1.20"}, {"Bob", "alice"}),
        Group("Six", {"2001:db8:1::/48", "2001:db9::1"}),
        Group("Edge", {"255.255.255.255", "0.0.0.0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                       "172.20.5.5"}),
        Group("Wide", {"172.20.0.0/16", "::/0"}),
    };
    const GroupMatcher matcher(groups);
    ASSERT_FALSE(matcher.empty());
    struct Case {
        const char* address;
        const char* user;
        int group;
    };
    const Case cases[] = {
        // Overlapping and nested ranges: the earlier group wins either way.
        {"10.0.0.5", "", 0},
        {"10.0.0.255", "", 0},
        {"10.0.1.0", "", 1},
        {"9.255.255.255", "", -1},
        {"11.0.0.0", "", -1},
        {"172.20.5.5", "", 4},
        {"172.20.5.4", "", 5},
        {"172.20.5.6", "", 5},
        {"192.168.1.10", "", 2},
        {"192.168.1.20", "", 2},
        {"192.168.1.21", "", -1},
        {"255.255.255.255", "", 4},
        {"0.0.0.0", "", 4},
        // IPv6, and IPv4 as IPv6 (no IPv6 range holds it).
        {"2001:db8:1::5", "", 1},
        {"2001:db9::1", "", 3},
        {"2001:db9::2", "", 5},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "", 4},
        {"::ffff:10.1.2.3", "", 1},
        {"::ffff:172.16.0.1", "", -1},
        // Users: the smaller index of user and address; case ignored; "-" is no user.
        {"192.168.1.15", "alice", 0},
        {"10.1.2.3", "BOB", 1},
        {"172.16.0.1", "bob", 2},
        {"172.16.0.1", "-", -1},
        {"172.16.0.1", "carol", -1},
        {"no address", "ALICE", 0},
        {"no address", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.user);
        EXPECT_EQ(matcher.Find(c.address, c.user), c.group);
        AddressRange client;
        // The range overload is checked only for texts that parse as a client address; for the
        // rest the text overload alone must fall back on the user.
        if (ParseClientAddress(c.address, client)) {
            EXPECT_EQ(matcher.Find(client, c.user), c.group);
        }
    }
    // An empty matcher finds nothing, and a group with no addresses is still found by a user,
    // ignoring case.
    EXPECT_TRUE(GroupMatcher().empty());
    EXPECT_EQ(GroupMatcher().Find("10.0.0.5", "alice"), -1);
    EXPECT_EQ(GroupMatcher({Group("Users", {}, {"x"})}).Find("10.0.0.5", "X"), 0);
}

TEST(ClientGroupsTest, ManyGroupsMatchAsAScanInOrder) {
    // A fixed seed makes any mismatch repeat on every run.
    std::mt19937 random(20240611);
    // Draws a value from 0 to n - 1; n must be at least 1.
    auto below = [&random](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    // Ranges crowded into 10.0.0.0/16 and 2001:db8::/112 so that many overlap.
    auto v4 = [](std::uint32_t low16) {
        return std::to_string(low16 >> 8) + "." + std::to_string(low16 & 0xFF);
    };
    // Puts the same 16 bits in the last IPv6 group, e.g. "2001:db8::1234".
    auto v6 = [](std::uint32_t low16) {
        char text[32];
        std::snprintf(text, sizeof text, "2001:db8::%x", low16);
        return std::string(text);
    };
    std::vector<ClientGroup> groups;
    for (int i = 0; i < 1000; ++i) {
        ClientGroup g;
        g.name = "g" + std::to_string(i);
        const std::uint32_t members = 1 + below(4);
        while (g.addresses.size() < members) {
            // About one member in four is IPv6.
            const bool six = below(4) == 0;
            const std::uint32_t a = below(65536);
            const std::uint32_t kind = below(3);
            std::string text;
            if (kind == 0) {
                text = six ? v6(a) : "10.0." + v4(a);
            } else if (kind == 1) {
                const std::uint32_t host = below(13);
                const std::uint32_t base = a >> host << host;
                text = (six ? v6(base) : "10.0." + v4(base)) + "/" +
                       std::to_string((six ? 128 : 32) - host);
            } else {
                // The end is clamped to 65535 so a range stays inside the crowded 16 bits and
                // never ends below its start.
                const std::uint32_t b = std::min<std::uint32_t>(65535, a + below(3000));
                text = six ? v6(a) + "-" + v6(b) : "10.0." + v4(a) + "-10.0." + v4(b);
            }
            const AddressRange r = Member(text);
            // A repeated range is skipped, since ValidateGroups refuses one; the loop draws again
            // until the group has its member count.
            if (std::find(g.addresses.begin(), g.addresses.end(), r) == g.addresses.end())
                g.addresses.push_back(r);
        }
        groups.push_back(std::move(g));
    }
    std::string error;
    ASSERT_TRUE(ValidateGroups(groups, error)) << error;
    const GroupMatcher matcher(groups);

    // The reference scan: group by group in order, the first range of the client's family whose
    // bounds hold its address wins; the arrays compare byte by byte, which in network order is
    // numeric order.
    auto scan = [&groups](const AddressRange& client) {
        for (std::size_t i = 0; i < groups.size(); ++i)
            for (const AddressRange& r : groups[i].addresses)
                if (r.v6 == client.v6 && r.first <= client.first && client.first <= r.last)
                    return static_cast<int>(i);
        return -1;
    };
    int matched = 0;
    for (int n = 0; n < 20000; ++n) {
        const bool six = below(4) == 0;
        // Now and then just outside the crowded space.
        const std::uint32_t a = below(65536);
        const std::string text =
            below(50) == 0 ? (six ? "2001:db8::1:0" : "10.1.0.0") : (six ? v6(a) : "10.0." + v4(a));
        AddressRange client;
        ASSERT_TRUE(ParseClientAddress(text, client)) << text;
        const int expected = scan(client);
        ASSERT_EQ(matcher.Find(client, ""), expected) << text;
        matched += expected >= 0;
    }
    // Makes sure agreement was not reached only by both sides finding nothing.
    EXPECT_GT(matched, 10000);  // the addresses did hit the ranges
}

}  // namespace
