// The easing curves as scripts see them: their ends, the defaults of the elastic period, the
// seams of the bounce, single precision, and the refusal of a wrong argument count.
#include "tests/support/script_fixture.h"

#include <cmath>
#include <string>

using namespace tavrel;

namespace {

class EasingModule : public test::ScriptFixture {
protected:
    double eval(const std::string& expression)
    {
        script.runText("result = string.format('%.17g', " + expression + ")");
        const std::string text = global("result");
        return text == "nil" ? std::nan("") : std::stod(text);
    }
};

struct Curve {
    const char* name;
    const char* extra; // arguments after t, b, c, d
    double end;        // share of c reached at t = d
};

const Curve kCurves[] = {
    {"linear", "", 1},         {"inQuad", "", 1},           {"outQuad", "", 1},
    {"inOutQuad", "", 1},      {"outInQuad", "", 1},        {"inCubic", "", 1},
    {"outCubic", "", 1},       {"outInCubic", "", 1},       {"inOutCubic", "", 1},
    {"inQuart", "", 1},        {"outQuart", "", 1},         {"outInQuart", "", 1},
    {"inOutQuart", "", 1},     {"inQuint", "", 1},          {"outQuint", "", 1},
    {"outInQuint", "", 1},     {"inOutQuint", "", 1},       {"inSine", "", 1},
    {"outSine", "", 1},        {"outInSine", "", 1},        {"inOutSine", "", 1},
    {"inExpo", "", 0.999},     {"outExpo", "", 1},          {"outInExpo", "", 0.9995},
    {"inOutExpo", "", 1},      {"inCirc", "", 1},           {"outCirc", "", 1},
    {"outInCirc", "", 1},      {"inOutCirc", "", 1},        {"inElastic", ", 0, 0", 1},
    {"outElastic", ", 0, 0", 1}, {"outInElastic", ", 0, 0", 1}, {"inOutElastic", ", 0, 0", 1},
    {"inBack", ", 1.70158", 1},  {"outBack", ", 1.70158", 1},   {"outInBack", ", 1.70158", 1},
    {"inOutBack", ", 1.70158", 1}, {"inBounce", "", 1},      {"outBounce", "", 1},
    {"outInBounce", "", 1},    {"inOutBounce", "", 1},
};

} // namespace

TEST_F(EasingModule, EveryCurveStartsAtBAndEndsAtBPlusC)
{
    script.runText("count = 0 for _ in pairs(easing) do count = count + 1 end");
    EXPECT_EQ(global("count"), "41");
    const double b = 10, c = -4, d = 2.5;
    for (const Curve& curve : kCurves) {
        const auto at = [&](double t) {
            return eval("easing." + std::string(curve.name) + "(" + std::to_string(t) + ", 10, -4, 2.5" +
                        curve.extra + ")");
        };
        EXPECT_NEAR(at(0), b, 1e-5) << curve.name;
        EXPECT_NEAR(at(d), b + curve.end * c, 1e-5) << curve.name;
    }
}

TEST_F(EasingModule, ValuesAreSinglePrecision)
{
    EXPECT_EQ(eval("easing.linear(1, 0, 1, 3)"), static_cast<double>(1.0f / 3.0f));
}

TEST_F(EasingModule, ElasticDefaultPeriods)
{
    // A period of 0 is 0.3 d (0.45 d for in-out); an amplitude below |c| acts as c.
    EXPECT_EQ(eval("easing.inElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.inElastic(0.7, 1, 3, 2, 0, 0.6)"));
    EXPECT_EQ(eval("easing.outElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.outElastic(0.7, 1, 3, 2, 0, 0.6)"));
    EXPECT_EQ(eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0.9)"));
    EXPECT_NE(eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0.6)"));
    EXPECT_EQ(eval("easing.outElastic(0.7, 1, 3, 2, 1, 0.6)"), eval("easing.outElastic(0.7, 1, 3, 2, 3, 0.6)"));
    // No change at all stays a number.
    EXPECT_EQ(eval("easing.outElastic(0.7, 1, 0, 2, 0, 0)"), 1.0);
}

TEST_F(EasingModule, BounceSeamsAndOutInMidpoint)
{
    for (const char* t : {"1", "2", "2.5"})
        EXPECT_NEAR(eval(std::string("easing.outBounce(") + t + ", 3, 2, 2.75)"), 5.0, 1e-5) << t;
    // Between the seams the curve dips below the end.
    EXPECT_LT(eval("easing.outBounce(1.5, 3, 2, 2.75)"), 5.0);
    EXPECT_EQ(eval("easing.outInQuad(1, 4, 2, 2)"), 5.0);
    EXPECT_NEAR(eval("easing.inOutBounce(1, 4, 2, 2)"), 5.0, 1e-6);
}

TEST_F(EasingModule, WrongArgumentCountIsAScriptError)
{
    script.runText("ok1 = pcall(easing.linear, 1, 2, 3) ok2 = pcall(easing.inBack, 1, 2, 3, 4) "
                   "ok3 = pcall(easing.inElastic, 1, 2, 3, 4, 5, 6, 7) ok4 = pcall(easing.inBack, 1, 2, 3, 4, 5)");
    EXPECT_EQ(global("ok1"), "false");
    EXPECT_EQ(global("ok2"), "false");
    EXPECT_EQ(global("ok3"), "false");
    EXPECT_EQ(global("ok4"), "true");
}
