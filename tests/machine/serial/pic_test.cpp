// The 8259: mask register, edge-triggered requests latched while a line is in service, the
// end-of-interrupt commands and the request raised again for a line still held up.
#include <gtest/gtest.h>

#include "machine/devices/pic8259.h"

using machine::Pic8259;

namespace {

TEST(Pic, MaskReadsBackAndStartsAsTheBiosLeftIt) {
    Pic8259 p;
    EXPECT_EQ(p.in(0x21), 0xBC);
    p.out(0x21, 0x5A);
    EXPECT_EQ(p.in(0x21), 0x5A);
}

TEST(Pic, MaskedRequestWaitsUntilUnmasked) {
    Pic8259 p;
    p.setLine(3, true);
    EXPECT_FALSE(p.acknowledge()) << "line 3 is masked at power-on";
    p.out(0x21, 0xB4);
    auto a = p.acknowledge();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->line, 3);
    EXPECT_EQ(a->vector, 0x0B);
    EXPECT_EQ(p.inService(), 0x08);
}

TEST(Pic, EdgeWhileInServiceIsLatchedAndTakenAfterTheEoi) {
    Pic8259 p;
    p.out(0x21, 0x00);
    p.setLine(4, true);
    ASSERT_TRUE(p.acknowledge());
    p.setLine(4, false);  // the handler read the byte
    p.setLine(4, true);   // the next byte came before the EOI
    EXPECT_FALSE(p.acknowledge()) << "the line is still in service";
    EXPECT_EQ(p.requests(), 0x10);
    p.setLine(4, false);
    p.out(0x20, 0x20);
    EXPECT_EQ(p.inService(), 0x00);
    auto again = p.acknowledge();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->vector, 0x0C);
}

TEST(Pic, LineStillHeldUpIsAskedForAgainAfterTheEoi) {
    Pic8259 p;
    p.out(0x21, 0x00);
    p.setLine(3, true);
    ASSERT_TRUE(p.acknowledge());
    EXPECT_FALSE(p.acknowledge());
    p.out(0x20, 0x20);
    EXPECT_TRUE(p.acknowledge()) << "a UART that still has a byte keeps its line up";
    p.setLine(3, false);
    p.out(0x20, 0x20);
    EXPECT_FALSE(p.acknowledge()) << "the line went down before the EOI";
}

TEST(Pic, FixedPriorityAndNesting) {
    Pic8259 p;
    p.out(0x21, 0x00);
    p.setLine(5, true);
    p.setLine(3, true);
    auto first = p.acknowledge();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, 3);
    EXPECT_FALSE(p.acknowledge()) << "line 5 waits below line 3";
    p.setLine(2, true);
    auto nested = p.acknowledge();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->line, 2) << "a higher line interrupts the handler";
    p.setLine(2, false);
    p.out(0x20, 0x20);  // ends line 2, the highest in service
    EXPECT_EQ(p.inService(), 0x08);
    p.setLine(3, false);
    p.out(0x20, 0x20);
    auto last = p.acknowledge();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->line, 5);
}

TEST(Pic, SpecificEoiAndReadingTheRegisters) {
    Pic8259 p;
    p.out(0x21, 0x00);
    p.setLine(6, true);
    p.setLine(7, true);
    ASSERT_TRUE(p.acknowledge());
    p.out(0x20, 0x0A);  // OCW3: read IRR
    EXPECT_EQ(p.in(0x20), 0x80);
    p.out(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(p.in(0x20), 0x40);
    p.setLine(6, false);
    p.out(0x20, 0x66);  // specific EOI for line 6
    EXPECT_EQ(p.in(0x20), 0x00);
}

TEST(Pic, InitialisationIsToleratedAndSetsTheVectorBase) {
    Pic8259 p;
    p.out(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
    p.out(0x21, 0x70);  // ICW2
    p.out(0x21, 0x04);  // ICW3
    p.out(0x21, 0x01);  // ICW4
    EXPECT_EQ(p.in(0x21), 0x00) << "initialisation clears the mask";
    p.out(0x21, 0xF7);  // OCW1 after the ICWs
    EXPECT_EQ(p.in(0x21), 0xF7);
    p.setLine(3, true);
    auto a = p.acknowledge();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->vector, 0x73);
}

TEST(Pic, WithdrawnAndDefaultHandled) {
    Pic8259 p;
    p.out(0x21, 0x00);
    p.setLine(3, true);
    ASSERT_TRUE(p.acknowledge());
    p.withdraw(3);  // the processor had interrupts off after all
    EXPECT_EQ(p.inService(), 0x00);
    ASSERT_TRUE(p.acknowledge());
    p.maskAndEnd(3);  // no handler: the BIOS masks the line
    EXPECT_EQ(p.in(0x21), 0x08);
    EXPECT_FALSE(p.acknowledge());
}

}  // namespace
