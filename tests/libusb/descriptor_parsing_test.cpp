// SPDX-License-Identifier: MIT
// The pure parts of the Linux backend: which interfaces an MS OS 2.0
// descriptor set gives the unit's class, how the BOS names the set, and the
// interface names.
#include <gtest/gtest.h>

#include "platform/libusb/interface_name.h"
#include "platform/libusb/ms_os_descriptors.h"
#include "tests/libusb/usb_descriptors.h"

namespace korvex::test {
namespace {

using platform::libusb_backend::ActiveConfiguration;
using platform::libusb_backend::Class_Interfaces_Find;
using platform::libusb_backend::Descriptor_Set_Request_Find;
using platform::libusb_backend::DescriptorSetRequest;
using platform::libusb_backend::Interface_Name_Format;
using platform::libusb_backend::Interface_Name_Parse;
using platform::libusb_backend::InterfaceLocation;
using platform::libusb_backend::UNIT_INTERFACE_CLASS;

// Checks the descriptor parsers and the interface name functions on bytes and strings held in
// memory, with no device involved. Helpers build a well-formed descriptor set or BOS, and the
// parsers get it as a pointer and a length. The malformed cases start from input that parses and
// mostly change a single field, so an empty result can be put down to that field. Interface names
// are checked in both directions, then against spellings that must be refused.
std::vector<std::uint8_t> Found(const Bytes& set, const ActiveConfiguration& configuration) {
    return Class_Interfaces_Find(set.data(), set.size(), configuration, UNIT_INTERFACE_CLASS);
}

TEST(DescriptorSet, NamesTheInterfacesGivenTheUnitClass) {
    // The first value is compared with a configuration subset's value, and the list holds the
    // interface numbers that exist. A set built for configuration value 0 therefore matches here,
    // and one built for 1 does not.
    const ActiveConfiguration one{0, {0}};
    const ActiveConfiguration two{0, {0, 1}};
    std::string lower = UNIT_GUID;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        Bytes set;
        ActiveConfiguration configuration;
        // Compared as a whole vector, so order counts: functions listed as 1 then 0 must still
        // come out as {0, 1}.
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"whole device, one interface", Descriptor_Set({{{}, {UNIT_GUID}}}), one, {0}},
        {"whole device, two interfaces: a composite device without functions",
         Descriptor_Set({{{}, {UNIT_GUID}}}),
         two,
         {}},
        {"function subsets: only the unit's function",
         Descriptor_Set({{0, {OTHER_GUID}}, {1, {UNIT_GUID}}}),
         two,
         {1}},
        {"two unit functions, listed out of order",
         Descriptor_Set({{1, {UNIT_GUID}}, {0, {UNIT_GUID}}}),
         two,
         {0, 1}},
        {"another class only", Descriptor_Set({{{}, {OTHER_GUID}}}), one, {}},
        {"the class among several", Descriptor_Set({{{}, {OTHER_GUID, UNIT_GUID}}}), one, {0}},
        {"REG_SZ DeviceInterfaceGUID",
         Descriptor_Set({{{}, {UNIT_GUID}, "DeviceInterfaceGUID", true}}),
         one,
         {0}},
        {"GUID in lower case", Descriptor_Set({{{}, {lower}}}), one, {0}},
        {"GUID without braces",
         Descriptor_Set({{{}, {UNIT_GUID.substr(1, UNIT_GUID.size() - 2)}}}),
         one,
         {}},
        {"another property name",
         Descriptor_Set({{{}, {UNIT_GUID}, "DeviceInterfaceGUIDx"}}),
         one,
         {}},
        {"function subset for an interface the configuration lacks",
         Descriptor_Set({{3, {UNIT_GUID}}}),
         two,
         {}},
        {"configuration subset of the active configuration",
         Descriptor_Set({{{}, {UNIT_GUID}}}, 0),
         one,
         {0}},
        {"configuration subset of another configuration",
         Descriptor_Set({{{}, {UNIT_GUID}}}, 1),
         one,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Found(c.set, c.configuration), c.expected);
    }
}

TEST(DescriptorSet, MalformedSetsNameNothing) {
    const ActiveConfiguration two{0, {0, 1}};
    const Bytes good = Descriptor_Set({{0, {UNIT_GUID}}, {1, {UNIT_GUID}}});
    // Asserted first, because the cases below expect an empty result and would pass for the wrong
    // reason if the unchanged set did not parse.
    ASSERT_EQ(Found(good, two), (std::vector<std::uint8_t>{0, 1}));

    struct Case {
        const char* what;
        Bytes set;
    } cases[] = {
        {"total length beyond the bytes read",
         [&] {
             Bytes b = good;
             // Offset 8 holds the set's total length, which now claims one byte more than the
             // parser is given.
             Le16_Store(b, 8, static_cast<std::uint16_t>(b.size() + 1));
             return b;
         }()},
        {"cut short", Bytes(good.begin(), good.end() - 4)},
        {"header of the wrong type",
         [&] {
             Bytes b = good;
             Le16_Store(b, 2, 0x05);
             return b;
         }()},
        {"function subset running past the set",
         [&] {
             Bytes b = good;
             // The set header takes bytes 0-9, so the first function subset starts at 10 and its
             // subset length sits at 16. It now claims 1024 bytes.
             Le16_Store(b, 16, 0x0400);
             return b;
         }()},
        {"descriptor of length 0",
         [&] {
             Bytes b = good;
             // This is the length of the first descriptor after the header. A parser that steps on
             // by this length would stay at offset 10 forever unless it stops on 0.
             Le16_Store(b, 10, 0);
             return b;
         }()},
        {"a second set header",
         [&] {
             Bytes b = good;
             // Offset 12 is the type of the descriptor at 10. Type 0 marks a set header, which may
             // only stand at the start.
             Le16_Store(b, 12, 0x00);
             return b;
         }()},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole set is refused, not just the damaged part: with the last 4 bytes gone, the
        // subset for interface 0 is still complete but must not be reported.
        EXPECT_TRUE(Found(c.set, two).empty());
    }
}

TEST(BosDescriptor, GivesTheVendorRequestOfTheNewestRecord) {
    const Bytes bos = Bos_Descriptor(178, 0x21);
    EXPECT_EQ(Descriptor_Set_Request_Find(bos.data(), bos.size()),
              (DescriptorSetRequest{0x21, 178}));

    // A second record for a newer Windows wins; one for Windows 8 (before
    // 8.1) is never used.
    // The BOS header takes bytes 0-4, the USB 2.0 extension 5-11, the
    // platform capability starts at 12 and its first record at 32.
    Bytes two = bos;
    two[12] = 36;  // platform capability: 28 + 8 bytes
    // Little-endian fields: version 0x0A000000, set length 0x0040, vendor code 0x33 and a final
    // zero byte. The expected result below lists the vendor code before the length.
    const Bytes newer = {0x00, 0x00, 0x00, 0x0A, 0x40, 0x00, 0x33, 0x00};
    // Appending works because the platform capability is the last one in the BOS, so the new
    // record lands right behind the first.
    two.insert(two.end(), newer.begin(), newer.end());
    // The BOS total length must grow too, from 40 to 48 bytes, or the new record would lie outside
    // it.
    Le16_Store(two, 2, static_cast<std::uint16_t>(two.size()));
    EXPECT_EQ(Descriptor_Set_Request_Find(two.data(), two.size()),
              (DescriptorSetRequest{0x33, 0x40}));

    Bytes old = bos;
    old[34] = 0x02;  // dwWindowsVersion 0x06020000
    EXPECT_FALSE(Descriptor_Set_Request_Find(old.data(), old.size()));
}

TEST(BosDescriptor, WithoutTheCapabilityOrMalformedNamesNoSet) {
    const Bytes bos = Bos_Descriptor(178);
    struct Case {
        const char* what;
        Bytes bos;
    } cases[] = {
        {"USB 2.0 extension only", Bos_Descriptor(std::nullopt)},
        {"another platform UUID",
         [&] {
             Bytes b = bos;
             // The capability's UUID starts at 16, after four header bytes, and a single changed
             // bit must be enough to rule it out.
             b[16] ^= 0x01;
             return b;
         }()},
        {"capability running past the BOS",
         [&] {
             Bytes b = bos;
             // The capability starts at 12, so a length of 40 would end at 52 in a BOS of 40
             // bytes.
             b[12] = 40;
             return b;
         }()},
        {"cut short", Bytes(bos.begin(), bos.end() - 8)},
        {"not a BOS",
         [&] {
             Bytes b = bos;
             b[1] = 0x02;
             return b;
         }()},
        {"capability of length 0",
         [&] {
             Bytes b = bos;
             // Byte 5 is the length of the USB 2.0 extension, which comes before the platform
             // capability, so the walk has to stop there instead of looping.
             b[5] = 0;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Descriptor_Set_Request_Find(c.bos.data(), c.bos.size()));
    }
}

// Widens each char by itself, which is right for ASCII text only.
platform::InterfaceName U16(const char* text) {
    platform::InterfaceName out;
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

TEST(InterfaceName, IsTheSysfsNameOfTheInterface) {
    const struct {
        // In order: bus, chain of ports, configuration, interface. {3, {1, 4, 2}, 2, 5} gives
        // "3-1.4.2:2.5".
        InterfaceLocation location;
        const char* name;
    } cases[] = {
        {{1, {2}, 1, 0}, "1-2:1.0"},
        {{3, {1, 4, 2}, 2, 5}, "3-1.4.2:2.5"},
        {{255, {255, 255, 255, 255, 255, 255, 255}, 255, 255},
         "255-255.255.255.255.255.255.255:255.255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Interface_Name_Format(c.location), U16(c.name));
        EXPECT_EQ(Interface_Name_Parse(U16(c.name)), c.location);
    }
    // The last case has the largest numbers and seven ports, and comes to 39 characters.
    EXPECT_LE(Interface_Name_Format(cases[2].location).size(), 260u);
}

TEST(InterfaceName, RejectsWhatNoEnumerationGives) {
    // Among these are missing parts, a port 0, a leading zero, a trailing space, an empty port, a
    // bus number above 255 and a chain of eight ports, one more than the longest accepted above.
    for (const char* name :
         {"", "1", "1-", "1-2", "1-2:1", "1-2:1.", "1-0:1.0", "01-2:1.0", "1-2:1.0 ", "1-2..3:1.0",
          "256-1:1.0", "1-2.3.4.5.6.7.8.9:1.0", "sim:0", "\\\\?\\usb#vid"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Interface_Name_Parse(U16(name)));
    }
}

}  // namespace
}  // namespace korvex::test
