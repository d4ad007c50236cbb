// The easing curves as scripts see them: their ends, the defaults of the elastic period, the
// seams of the bounce, single precision, interior values against the formulas, and the refusal of
// a wrong argument count.
#include "tests/support/script_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace tavrel;

namespace {

// A script fixture whose eval runs an expression through the script and reads the answer back as a
// double.
class EasingModule : public test::ScriptFixture {
protected:
    double eval(const std::string& expression)
    {
        // The format %.17g keeps enough digits for std::stod to rebuild the same double, which the
        // exact EXPECT_EQ checks below rely on.
        script.runText("result = string.format('%.17g', " + expression + ")");
        const std::string text = global("result");
        // A result that reads as "nil" becomes NaN, so any EXPECT_EQ or EXPECT_NEAR on it fails
        // rather than std::stod throwing.
        return text == "nil" ? std::nan("") : std::stod(text);
    }
};

struct Curve {
    const char* name;
    // For example, ", 0, 0" gives the elastic curves an amplitude and a period of 0, so their
    // defaults apply, and ", 1.70158" is the back overshoot.
    const char* extra; // arguments after t, b, c, d
    // Most curves reach b + c; inExpo stops short, as its formula in interiorCases shows: at t = d
    // it gives c + b - 0.001 c = b + 0.999 c, that is 6.004 with b = 10 and c = -4.
    double end;        // share of c reached at t = d
};

// 41 rows, checked against the number of keys in the script's easing table, so a curve added to
// the module needs a row here.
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
    // Counts every key of the easing table with pairs.
    script.runText("count = 0 for _ in pairs(easing) do count = count + 1 end");
    EXPECT_EQ(global("count"), "41");
    // With a negative c, the expected end is b + end * c, for example 10 + 1 * (-4) = 6 for most
    // curves and 10 - 3.996 = 6.004 for inExpo.
    const double b = 10, c = -4, d = 2.5;
    for (const Curve& curve : kCurves) {
        const auto at = [&](double t) {
            // std::to_string writes six decimals, so t = 2.5 reaches the script as "2.500000",
            // which reads back as exactly 2.5.
            return eval("easing." + std::string(curve.name) + "(" + std::to_string(t) + ", 10, -4, 2.5" +
                        curve.extra + ")");
        };
        // The tolerance of 1e-5 leaves room for single-precision rounding of values near 10.
        EXPECT_NEAR(at(0), b, 1e-5) << curve.name;
        EXPECT_NEAR(at(d), b + curve.end * c, 1e-5) << curve.name;
    }
}

TEST_F(EasingModule, ValuesAreSinglePrecision)
{
    // Here t / d is 1/3; the result must equal the float quotient widened to double, not the
    // double quotient, which shows it passed through single precision.
    EXPECT_EQ(eval("easing.linear(1, 0, 1, 3)"), static_cast<double>(1.0f / 3.0f));
}

TEST_F(EasingModule, ElasticDefaultPeriods)
{
    // A period of 0 is 0.3 d (0.45 d for in-out); an amplitude below |c| acts as c.
    EXPECT_EQ(eval("easing.inElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.inElastic(0.7, 1, 3, 2, 0, 0.6)"));
    // With d = 2 the default period is 0.3 * 2 = 0.6.
    EXPECT_EQ(eval("easing.outElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.outElastic(0.7, 1, 3, 2, 0, 0.6)"));
    // For in-out the default is 0.45 * 2 = 0.9.
    EXPECT_EQ(eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0.9)"));
    // The in-out curve with period 0.6 differs, so in-out does not share the 0.3 d default.
    EXPECT_NE(eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0)"), eval("easing.inOutElastic(0.7, 1, 3, 2, 0, 0.6)"));
    // With c = 3, an amplitude of 1 is below |c| and gives the same value as an amplitude of 3.
    EXPECT_EQ(eval("easing.outElastic(0.7, 1, 3, 2, 1, 0.6)"), eval("easing.outElastic(0.7, 1, 3, 2, 3, 0.6)"));
}

// With no change and no amplitude the phase asin(0 / 0) is no number, and so would be every value
// of a fade that has nothing to do: the curve stays at b.
TEST_F(EasingModule, AnElasticCurveWithNoChangeAndNoAmplitudeStaysAtItsStartInsteadOfNaN)
{
    // Here b = 1 and c = 0; every elastic form must return exactly 1.0.
    for (const char* curve : {"inElastic", "outElastic", "inOutElastic", "outInElastic"})
        EXPECT_EQ(eval(std::string("easing.") + curve + "(0.7, 1, 0, 2, 0, 0)"), 1.0) << curve;
}

TEST_F(EasingModule, BounceSeamsAndOutInMidpoint)
{
    // With d = 2.75, the times 1, 2 and 2.5 hit the seams u = 1/2.75, 2/2.75 and 2.5/2.75, where
    // each piece of outBounceRef reaches 1; at 2/2.75, w = 0.5/2.75 gives 7.5625 w² = 0.25, plus
    // 0.75.
    for (const char* t : {"1", "2", "2.5"})
        EXPECT_NEAR(eval(std::string("easing.outBounce(") + t + ", 3, 2, 2.75)"), 5.0, 1e-5) << t;
    // Between the seams the curve dips below the end.
    EXPECT_LT(eval("easing.outBounce(1.5, 3, 2, 2.75)"), 5.0);
    // At t = d/2 = 1 the out-in curve sits at b + c/2 = 4 + 1 = 5 exactly.
    EXPECT_EQ(eval("easing.outInQuad(1, 4, 2, 2)"), 5.0);
    // inOutBounce at the midpoint is (0 + c) * 0.5 + b = 5 by the reference formula; it is
    // compared within 1e-6 because the module works in floats.
    EXPECT_NEAR(eval("easing.inOutBounce(1, 4, 2, 2)"), 5.0, 1e-6);
}

TEST_F(EasingModule, WrongArgumentCountIsAScriptError)
{
    // pcall returns false when the call raises: linear needs four arguments, inBack needs a fifth
    // for the overshoot, inElastic takes at most six, and inBack with five is accepted.
    script.runText("ok1 = pcall(easing.linear, 1, 2, 3) ok2 = pcall(easing.inBack, 1, 2, 3, 4) "
                   "ok3 = pcall(easing.inElastic, 1, 2, 3, 4, 5, 6, 7) ok4 = pcall(easing.inBack, 1, 2, 3, 4, 5)");
    EXPECT_EQ(global("ok1"), "false");
    EXPECT_EQ(global("ok2"), "false");
    EXPECT_EQ(global("ok3"), "false");
    EXPECT_EQ(global("ok4"), "true");
}

namespace {

// The curves' formulas written out again in double precision, independently of the module.
constexpr double kPi = 3.14159265358979323846;
// These are the same b, c and d that the interior test passes to the script.
constexpr double kB = 10, kC = -4, kD = 2.5;

// Four parabolas in u = t / d, split at 1/2.75, 2/2.75 and 2.5/2.75; each adds a smaller constant,
// so the bounces shrink toward b + c.
double outBounceRef(double t, double b, double c, double d)
{
    const double u = t / d;
    if (u < 1 / 2.75)
        return c * 7.5625 * u * u + b;
    if (u < 2 / 2.75) {
        const double w = u - 1.5 / 2.75;
        return c * (7.5625 * w * w + 0.75) + b;
    }
    if (u < 2.5 / 2.75) {
        const double w = u - 2.25 / 2.75;
        return c * (7.5625 * w * w + 0.9375) + b;
    }
    const double w = u - 2.625 / 2.75;
    return c * (7.5625 * w * w + 0.984375) + b;
}

// in, out and in-out elastic with a = 0 (so a = c) or a = 6 (>= |c|), p given.
double elasticPhase(double& a, double p, double c)
{
    // The amplitude is rewritten in place: below |c| it becomes c and the phase is p / 4. With a =
    // 6, c = -4 and p = 1.1 the phase is 1.1 / 2π * asin(-2/3) ≈ -0.128.
    if (a >= std::fabs(c))
        return p / (2 * kPi) * std::asin(c / a);
    a = c;
    return p / 4;
}

struct Interior {
    // A name may carry its extra arguments after a '|', as in "inElastic|, 6, 1.1"; the test
    // splits it there.
    const char* call; // arguments after t, b, c, d (t is filled in)
    double t;
    double expected;
};

std::vector<Interior> interiorCases()
{
    const double b = kB, c = kC, d = kD;
    std::vector<Interior> cases;
    // Pushes one case per time, with the expected value taken from the formula at that time.
    const auto add = [&](const char* call, std::initializer_list<double> times, auto formula) {
        for (double t : times)
            cases.push_back({call, t, formula(t)});
    };
    add("inQuad", {0.7, 1.9}, [&](double t) { const double u = t / d; return c * u * u + b; });
    add("outQuad", {0.7, 1.9}, [&](double t) { const double u = t / d; return -c * u * (u - 2) + b; });
    add("inOutQuad", {0.7, 1.9}, [&](double t) {
        const double v = 2 * t / d;
        return v < 1 ? c / 2 * v * v + b : -c / 2 * ((v - 1) * (v - 3) - 1) + b;
    });
    add("outCubic", {0.7, 1.9}, [&](double t) { const double u = t / d - 1; return c * (u * u * u + 1) + b; });
    add("inOutCubic", {0.7, 1.9}, [&](double t) {
        const double v = 2 * t / d;
        return v < 1 ? c / 2 * v * v * v + b : c / 2 * (std::pow(v - 2, 3) + 2) + b;
    });
    add("outInCubic", {0.7, 1.9}, [&](double t) {
        if (t < d / 2) {
            const double u = 2 * t / d - 1;
            return c / 2 * (u * u * u + 1) + b;
        }
        const double u = (2 * t - d) / d;
        return c / 2 * u * u * u + b + c / 2;
    });
    add("inOutQuart", {0.7, 1.9}, [&](double t) {
        const double v = 2 * t / d;
        return v < 1 ? c / 2 * std::pow(v, 4) + b : -c / 2 * (std::pow(v - 2, 4) - 2) + b;
    });
    add("outQuart", {0.7}, [&](double t) { return -c * (std::pow(t / d - 1, 4) - 1) + b; });
    add("inQuint", {1.9}, [&](double t) { return c * std::pow(t / d, 5) + b; });
    add("inOutQuint", {0.7, 1.9}, [&](double t) {
        const double v = 2 * t / d;
        return v < 1 ? c / 2 * std::pow(v, 5) + b : c / 2 * (std::pow(v - 2, 5) + 2) + b;
    });
    add("inSine", {0.7, 1.9}, [&](double t) { return c * (1 - std::cos(t / d * kPi / 2)) + b; });
    add("outSine", {0.7, 1.9}, [&](double t) { return c * std::sin(t / d * kPi / 2) + b; });
    add("inOutSine", {0.7, 1.9}, [&](double t) { return -c / 2 * (std::cos(kPi * t / d) - 1) + b; });
    // The -0.001 c offset gives b + 0.999 c at t = d, matching the row for inExpo in kCurves.
    add("inExpo", {0.7, 1.9}, [&](double t) { return c * std::pow(2, 10 * (t / d - 1)) + b - 0.001 * c; });
    add("outExpo", {0.7, 1.9}, [&](double t) { return 1.001 * c * (1 - std::pow(2, -10 * t / d)) + b; });
    add("inOutExpo", {0.7, 1.9}, [&](double t) {
        const double v = 2 * t / d;
        return v < 1 ? c / 2 * std::pow(2, 10 * (v - 1)) + b - 0.0005 * c
                     : 1.0005 * c / 2 * (2 - std::pow(2, -10 * (v - 1))) + b;
    });
    add("inCirc", {0.7, 1.9}, [&](double t) { const double u = t / d; return -c * (std::sqrt(1 - u * u) - 1) + b; });
    add("outCirc", {0.7, 1.9}, [&](double t) { const double u = t / d - 1; return c * std::sqrt(1 - u * u) + b; });
    add("inOutCirc", {0.7, 1.9}, [&](double t) {
        const double v = 2 * t / d;
        return v < 1 ? -c / 2 * (std::sqrt(1 - v * v) - 1) + b : c / 2 * (std::sqrt(1 - (v - 2) * (v - 2)) + 1) + b;
    });
    // The same overshoot that the interior test appends to every name containing "Back".
    const double s = 1.70158;
    add("inBack", {0.7, 1.9}, [&](double t) { const double u = t / d; return c * u * u * ((s + 1) * u - s) + b; });
    add("outBack", {0.7, 1.9}, [&](double t) {
        const double u = t / d - 1;
        return c * (u * u * ((s + 1) * u + s) + 1) + b;
    });
    add("inOutBack", {0.7, 1.9}, [&](double t) {
        // In-out back scales the overshoot by 1.525 for both halves.
        const double v = 2 * t / d, s2 = 1.525 * s;
        if (v < 1)
            return c / 2 * v * v * ((s2 + 1) * v - s2) + b;
        const double w = v - 2;
        return c / 2 * (w * w * ((s2 + 1) * w + s2) + 2) + b;
    });
    // The times give u = 0.2, 0.48, 0.8 and 0.96, one inside each of the four pieces.
    add("outBounce", {0.5, 1.2, 2.0, 2.4}, [&](double t) { return outBounceRef(t, b, c, d); });
    // inBounce mirrors outBounce in time and value: c - out(d - t) + b.
    add("inBounce", {0.7, 1.9}, [&](double t) { return c - outBounceRef(d - t, 0, c, d) + b; });
    add("inOutBounce", {0.7, 1.9}, [&](double t) {
        return t < d / 2 ? (c - outBounceRef(d - 2 * t, 0, c, d)) * 0.5 + b
                         : (outBounceRef(2 * t - d, 0, c, d) + c) * 0.5 + b;
    });
    // Two elastic setups: an amplitude of 0 with the default period 0.3 * 2.5 = 0.75, and an
    // amplitude of 6, at least |c| = 4, with a period of 1.1.
    for (double a0 : {0.0, 6.0}) {
        const double p = a0 == 0 ? 0.3 * d : 1.1;
        const char* in = a0 == 0 ? "inElastic|, 0, 0" : "inElastic|, 6, 1.1";
        const char* out = a0 == 0 ? "outElastic|, 0, 0" : "outElastic|, 6, 1.1";
        // The amplitude is copied on each call because elasticPhase may rewrite it to c.
        add(in, {0.7, 1.9}, [&, a0, p](double t) {
            double a = a0;
            const double ph = elasticPhase(a, p, c);
            const double u = t / d;
            return -a * std::pow(2, 10 * (u - 1)) * std::sin(((u - 1) * d - ph) * 2 * kPi / p) + b;
        });
        add(out, {0.7, 1.9}, [&, a0, p](double t) {
            double a = a0;
            const double ph = elasticPhase(a, p, c);
            return a * std::pow(2, -10 * t / d) * std::sin((t - ph) * 2 * kPi / p) + c + b;
        });
    }
    // Only the defaults are checked for in-out: p = 0.45 * 2.5 = 1.125, and w runs from -1 to 1,
    // choosing the rising or the settling half by its sign.
    add("inOutElastic|, 0, 0", {0.7, 1.9}, [&](double t) {
        double a = 0;
        const double p = 0.45 * d;
        const double ph = elasticPhase(a, p, c);
        const double w = 2 * t / d - 1;
        const double wave = std::sin((w * d - ph) * 2 * kPi / p);
        return w < 0 ? -0.5 * a * std::pow(2, 10 * w) * wave + b : 0.5 * a * std::pow(2, -10 * w) * wave + c + b;
    });
    return cases;
}

} // namespace

TEST_F(EasingModule, InteriorValuesFollowTheFormulas)
{
    for (const Interior& c : interiorCases()) {
        std::string name = c.call;
        std::string extra;
        // The extra arguments come from the '|' suffix if there is one, otherwise an overshoot of
        // 1.70158 for back curves, otherwise nothing.
        if (const auto bar = name.find('|'); bar != std::string::npos) {
            extra = name.substr(bar + 1);
            name.resize(bar);
        } else if (name.find("Back") != std::string::npos) {
            extra = ", 1.70158";
        }
        char t[32];
        // %.17g hands the double time to the script unchanged.
        std::snprintf(t, sizeof t, "%.17g", c.t);
        const std::string call = "easing." + name + "(" + t + ", 10, -4, 2.5" + extra + ")";
        // Single precision: a few units in the last place of values near 10.
        EXPECT_NEAR(eval(call), c.expected, 2e-5 * std::max(1.0, std::fabs(c.expected))) << call;
    }
}
