// The UI's Turtle, read as a host reads it: the type, what it needs, what it offers, and the
// meters every plug-in must notify.
#include "knobs.hpp"

#include <qelt_ui/lv2_ui.hpp>
#include <qelt_ui/turtle.hpp>

#include <gtest/gtest.h>

#include <array>

namespace {

// Checks two outputs built from a parameter table: the Turtle text of the UI and its list of
// control ports. The text is searched for exact fragments, tabs and line breaks included, so a
// change of layout alone in the generator fails here. The port tests compare indices, which the
// host test relies on when it uses parameter indices as port numbers.
TEST(UiTurtle, DescribesAnX11UiWithItsFeaturesAndMeterNotifications) {
    const std::string ttl = qelt_ui::ui_ttl(Knobs::identity, Knobs::table);
    EXPECT_EQ(qelt_ui::ui_uri(Knobs::identity), "urn:qelt:test:knobs:ui");
    EXPECT_NE(ttl.find("<urn:qelt:test:knobs:ui>\n\ta ui:X11UI ;"), std::string::npos) << ttl;
    EXPECT_NE(ttl.find("lv2:requiredFeature ui:idleInterface ;"), std::string::npos);
    EXPECT_NE(ttl.find("lv2:extensionData ui:idleInterface , ui:resize , ui:showInterface"),
              std::string::npos);
    // The notification names a plug-in URI, so it must appear once for the mono variant and again
    // for the stereo one.
    for (const char* plugin : {"urn:qelt:test:knobs:mono", "urn:qelt:test:knobs:stereo"}) {
        const std::string notification = std::string("ui:plugin <") + plugin +
                                         "> ;\n\t\tlv2:symbol \"level\" ;\n\t\tui:notifyType "
                                         "ui:floatProtocol";
        EXPECT_NE(ttl.find(notification), std::string::npos) << plugin;
    }
    // Only the meter is notified.
    EXPECT_EQ(ttl.find("\"gain\""), std::string::npos);
}

TEST(UiPorts, EveryParameterHasItsControlPortAtItsIndex) {
    // Two channels still give six ports, since no parameter of this table is per channel; that
    // keeps port and parameter indices equal.
    const auto ports = qelt_ui::control_ports(Knobs::table, 2);
    ASSERT_EQ(ports.size(), Knobs::table.size());
    for (std::uint32_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].index, i);
        EXPECT_EQ(ports[i].param, i);
    }
}

TEST(UiPorts, APerChannelParameterHasAPortPerChannelInTheAdaptersOrder) {
    static constexpr std::array<qelt_core::ParamInfo, 3> table{{
        {.id = "a", .name = "A"},
        {.id = "width", .name = "Width", .per_channel = true},
        {.id = "b", .name = "B"},
    }};
    const auto stereo = qelt_ui::control_ports(table, 2);
    ASSERT_EQ(stereo.size(), 4u);
    // The fields are index, parameter, channel and per_channel. Width takes ports 1 and 2, which
    // pushes b, parameter 2, to port 3.
    const qelt_ui::Port expected[] = {
        {0, 0, 0, false}, {1, 1, 0, true}, {2, 1, 1, true}, {3, 2, 0, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stereo[i].index, expected[i].index);
        EXPECT_EQ(stereo[i].param, expected[i].param);
        EXPECT_EQ(stereo[i].channel, expected[i].channel);
        EXPECT_EQ(stereo[i].per_channel, expected[i].per_channel);
    }
    // The two shared parameters take one port each and width one per channel: 2 + 1 = 3 here, 2 +
    // 5 = 7 below.
    EXPECT_EQ(qelt_ui::control_ports(table, 1).size(), 3u);
    EXPECT_EQ(qelt_ui::control_ports(table, 5).size(), 7u);
}

} // namespace
