// The error registry's raise and resolve rules, its counts and its order.

#include "remote/error_registry.h"

#include "tests/support/fresh_tile.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tavrel;

namespace {

using Clock = std::chrono::system_clock;

// Fixed base plus an offset in seconds gives distinct, ordered tick times that raisedAt can be
// compared with exactly.
Clock::time_point at(int seconds) { return Clock::time_point(std::chrono::seconds(1700000000 + seconds)); }

} // namespace

TEST(ErrorRegistry, RaiseKeepsTheFirstTimeAndResolveRaisesAgainInPlace)
{
    ErrorRegistry reg;
    const auto tile = test::freshTile();
    reg.tickTime = at(0);
    // Resolving a condition that has no entry creates nothing and returns null.
    EXPECT_EQ(reg.setCondition(0x2003, tile, false), nullptr) << "nothing to resolve, nothing made";
    ErrorEntry* entry = reg.setCondition(0x2003, tile, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->active);
    EXPECT_TRUE(entry->changed);
    EXPECT_EQ(entry->raisedAt, at(0));
    // clearChanged resets the changed flags, so the next pass shows only what it changes itself.
    reg.clearChanged();

    reg.tickTime = at(10);
    entry = reg.setCondition(0x2003, tile, true);
    EXPECT_EQ(entry->raisedAt, at(0)) << "held in two passes: the first raise's time";
    EXPECT_FALSE(entry->changed);

    reg.tickTime = at(20);
    entry = reg.setCondition(0x2003, tile, false);
    ASSERT_NE(entry, nullptr) << "a resolved entry is still returned";
    EXPECT_FALSE(entry->active);
    EXPECT_TRUE(entry->changed);
    // The counts are only read after recount; a resolved entry counts as resolved, not as new.
    reg.recount();
    EXPECT_EQ(reg.resolvedCount, 1);
    EXPECT_EQ(reg.newCount, 0);
    reg.clearChanged();

    reg.tickTime = at(30);
    // Raising again after a resolve reuses the same entry, so there is still one, and takes the
    // new tick time as raisedAt.
    entry = reg.setCondition(0x2003, tile, true);
    EXPECT_EQ(entry->raisedAt, at(30));
    EXPECT_EQ(reg.errors.at(0x2003).size(), 1u);
}

// Cases show that setConditions looks only at raise while an entry is inactive or absent, and only
// at clear while it is active.
TEST(ErrorRegistry, HysteresisRaisesAndClearsOnTheirOwnConditions)
{
    struct Step {
        bool raise, clear, activeAfter;
    } steps[] = {
        {false, true, false}, // nothing made
        {true, false, true},  // raised
        {false, false, true}, // neither: kept
        {true, true, false},  // active: only clear counts
        {false, false, false},
        {false, true, false}, // inactive: only raise counts
        {true, true, true},
    };
    ErrorRegistry reg;
    const auto tile = test::freshTile();
    int n = 0;
    for (const Step& s : steps) {
        ErrorEntry* entry = reg.setConditions(0x2011, tile, s.raise, s.clear);
        EXPECT_EQ(entry && entry->active, s.activeAfter) << "step " << n;
        ++n;
    }
}

// raise is called only when the entry is absent or inactive, and clear only when it is active; an
// empty std::function throws std::bad_function_call just when it would be called, which is clear
// on the active 0x2009 and raise on the new 0x2018.
TEST(ErrorRegistry, PredicatesAreCalledOnlyWhenTheyMatter)
{
    ErrorRegistry reg;
    const auto tile = test::freshTile();
    int raises = 0, clears = 0;
    const std::function<bool()> raise = [&] { return ++raises, true; };
    const std::function<bool()> clear = [&] { return ++clears, false; };
    reg.setPredicates(0x2009, tile, raise, clear); // made: raise asked
    reg.setPredicates(0x2009, tile, raise, clear); // active: clear asked
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(clears, 1);
    EXPECT_THROW(reg.setPredicates(0x2009, tile, raise, {}), std::bad_function_call);
    EXPECT_THROW(reg.setPredicates(0x2018, tile, {}, clear), std::bad_function_call);
}

// While forceAllErrors is set, every call leaves its entry active, even with no object or a true
// clear; once it is unset, the same resolve takes effect.
TEST(ErrorRegistry, ForceAllErrorsRaisesEverythingAndResolvesNothing)
{
    ErrorRegistry reg;
    const auto tile = test::freshTile();
    reg.setCondition(0x2003, tile, true);
    reg.forceAllErrors = true;
    EXPECT_TRUE(reg.setCondition(0x0001, {}, false)->active);
    EXPECT_TRUE(reg.setConditions(0x2011, tile, false, true)->active);
    EXPECT_TRUE(reg.setPredicates(0x2009, tile, [] { return false; }, [] { return true; })->active);
    EXPECT_TRUE(reg.setCondition(0x2003, tile, false)->active);
    reg.forceAllErrors = false;
    EXPECT_FALSE(reg.setCondition(0x2003, tile, false)->active);
}

TEST(ErrorRegistry, CountsBySeverityAndOrdersByObject)
{
    ErrorRegistry reg;
    auto a = test::freshTile();
    auto b = test::freshTile();
    // The swap makes b the lower address, which the order check relies on.
    if (std::less<Tile*>()(a.get(), b.get()))
        std::swap(a, b); // b has the lower address
    reg.setCondition(0x2003, a, true); // warning
    reg.setCondition(0x2003, b, true);
    reg.setCondition(0x2000, a, true); // error
    reg.setCondition(0x0001, {}, true); // warning, the controller
    reg.setCondition(0x0003, {}, true); // error
    reg.setCondition(0x0000, {}, true); // no severity
    reg.recount();
    EXPECT_EQ(reg.warningCount, 3);
    EXPECT_EQ(reg.errorCount, 2);
    // 0x0000 has no severity, so it counts in newCount (6) but in neither the warnings (3) nor the
    // errors (2).
    EXPECT_EQ(reg.newCount, 6);
    EXPECT_TRUE(reg.changed);
    EXPECT_TRUE(reg.anyActive);
    const auto& entries = reg.errors.at(0x2003);
    ASSERT_EQ(entries.size(), 2u);
    // Entries of one code are ordered by object address, lower first.
    EXPECT_EQ(std::get<std::shared_ptr<Tile>>(entries.front().object), b);

    reg.clearChanged();
    reg.setCondition(0x2003, a, false);
    // codeCounts needs no recount; an unknown code gives zero active.
    const auto counts = reg.codeCounts(0x2003);
    EXPECT_EQ(counts.resolved, 1);
    EXPECT_EQ(counts.fresh, 0);
    EXPECT_EQ(counts.active, 1);
    EXPECT_EQ(reg.codeCounts(0x4000).active, 0);
    reg.recount();
    EXPECT_EQ(reg.warningCount, 2);
    EXPECT_EQ(reg.resolvedCount, 1);
    // reset empties the map and clears anyActive.
    reg.reset();
    EXPECT_TRUE(reg.errors.empty());
    EXPECT_FALSE(reg.anyActive);
}

TEST(ErrorRegistry, ValueTexts)
{
    // The empty value and the vector alternatives give empty text, and a double is printed with
    // six decimal places.
    EXPECT_EQ(errorValueText(ErrorValue{}), "");
    EXPECT_EQ(errorValueText(ErrorValue{std::int32_t(-7)}), "-7");
    EXPECT_EQ(errorValueText(ErrorValue{0.86}), "0.860000");
    EXPECT_EQ(errorValueText(ErrorValue{std::string("2024")}), "2024");
    EXPECT_EQ(errorValueText(ErrorValue{std::vector<std::string>{"a"}}), "");
    EXPECT_EQ(errorValueText(ErrorValue{std::vector<std::int32_t>{1}}), "");
    EXPECT_EQ(errorName(0x4003), "Adapter Dhcp Cache Exhuasted");
    EXPECT_EQ(errorName(0x2001), "Uknown Error");
}

TEST(ErrorRegistry, AnEntryKeepsItsAddressWhileOthersOfItsCodeAreAdded)
{
    ErrorRegistry reg;
    std::vector<std::shared_ptr<Tile>> tiles;
    for (int i = 0; i < 40; ++i)
        tiles.push_back(test::freshTile());
    ErrorEntry* first = reg.setCondition(0x2003, tiles[0], true);
    ASSERT_NE(first, nullptr);
    // Objects before and after the first one in the entries' order, enough to outgrow any reserve.
    for (std::size_t i = 1; i < tiles.size(); ++i)
        reg.setCondition(0x2003, tiles[i], true);
    // The first entry keeps its address after 39 more entries of its code are added on either side
    // of it in the order, so values written through a returned pointer stay in the registry.
    EXPECT_EQ(reg.find(0x2003, tiles[0]), first) << "the check fills in values through the returned entry";
    first->stat = std::int32_t{7};
    EXPECT_EQ(std::get<std::int32_t>(reg.find(0x2003, tiles[0])->stat), 7);
}
