/*
 * Easing curves, each a pure function of elapsed time t, start b, total change c and duration d,
 * mapping t=0 to b and t=d to b+c (the exponential ones only closely), with elastic and back
 * overshooting in between. An in curve starts slow and its out curve is the mirror that ends slow.
 * An inOut curve runs the in shape over the first half of d and the out shape over the second, and
 * the outIn template does the reverse. registerEasingModule binds each one into the Lua table
 * easing: elastic takes an amplitude and a period after d, and back takes an overshoot.
 */
#include "scripting/easing_module.h"

#include "scripting/lua_binding.h"

#include <cmath>

namespace tavrel {

namespace {

// Pi in single precision, so that every trigonometric step stays in float.
constexpr float kPi = 3.14159265358979323846f;

float linear(float t, float b, float c, float d)
{
    // Nothing is clamped: with b=0, c=10 and d=4, t=1 gives 2.5, and t=6 gives 15, past b+c.
    return c * t / d + b;
}

float inQuad(float t, float b, float c, float d)
{
    // u is the progress from 0 to 1. With t=2, d=4 and c=10, u=0.5 and the result is 2.5, a
    // quarter of the change at half time.
    const float u = t / d;
    return c * u * u + b;
}

float outQuad(float t, float b, float c, float d)
{
    const float u = t / d;
    // The mirror of inQuad: the same inputs give -10*0.5*(0.5-2)=7.5.
    return -c * u * (u - 2.0f) + b;
}

float inOutQuad(float t, float b, float c, float d)
{
    // v counts half-durations. With d=4 and c=10, t=1 gives v=0.5 and 1.25, and t=3 gives v=1.5
    // and -5*(0.5*-1.5-1)=8.75. Both halves give 5 at v=1.
    const float v = 2.0f * t / d;
    if (v < 1.0f)
        return c / 2.0f * v * v + b;
    return -c / 2.0f * ((v - 1.0f) * (v - 3.0f) - 1.0f) + b;
}

float inCubic(float t, float b, float c, float d)
{
    const float u = t / d;
    return c * u * u * u + b;
}

float outCubic(float t, float b, float c, float d)
{
    // w runs from -1 to 0, so w³+1 runs from 0 to 1.
    const float w = t / d - 1.0f;
    return c * (w * w * w + 1.0f) + b;
}

float inOutCubic(float t, float b, float c, float d)
{
    const float v = 2.0f * t / d;
    if (v < 1.0f)
        return c / 2.0f * v * v * v + b;
    // Over the second half w runs from -1 to 0. At v=1, w³+2 is 1, which gives c/2 and meets the
    // first half.
    const float w = v - 2.0f;
    return c / 2.0f * (w * w * w + 2.0f) + b;
}

float inQuart(float t, float b, float c, float d)
{
    const float u = t / d;
    return c * u * u * u * u + b;
}

float outQuart(float t, float b, float c, float d)
{
    const float w = t / d - 1.0f;
    return -c * (w * w * w * w - 1.0f) + b;
}

float inOutQuart(float t, float b, float c, float d)
{
    const float v = 2.0f * t / d;
    if (v < 1.0f)
        return c / 2.0f * v * v * v * v + b;
    const float w = v - 2.0f;
    return -c / 2.0f * (w * w * w * w - 2.0f) + b;
}

float inQuint(float t, float b, float c, float d)
{
    const float u = t / d;
    return c * u * u * u * u * u + b;
}

float outQuint(float t, float b, float c, float d)
{
    const float w = t / d - 1.0f;
    return c * (w * w * w * w * w + 1.0f) + b;
}

float inOutQuint(float t, float b, float c, float d)
{
    const float v = 2.0f * t / d;
    if (v < 1.0f)
        return c / 2.0f * v * v * v * v * v + b;
    const float w = v - 2.0f;
    return c / 2.0f * (w * w * w * w * w + 2.0f) + b;
}

float inSine(float t, float b, float c, float d)
{
    return c * (1.0f - std::cos(t / d * (kPi / 2.0f))) + b;
}

float outSine(float t, float b, float c, float d)
{
    return c * std::sin(t / d * (kPi / 2.0f)) + b;
}

float inOutSine(float t, float b, float c, float d)
{
    // At t=d, cos π is -1, so the result is -c/2*(-2)+b=b+c.
    return -c / 2.0f * (std::cos(kPi * t / d) - 1.0f) + b;
}

// The exponential curves carry small corrections so that their ends meet 0 and c closely.
float inExpo(float t, float b, float c, float d)
{
    // Without this guard t=0 would give c*(2^-10-0.001)+b, about b-0.0000234c.
    if (t == 0.0f)
        return b;
    // At t=d this gives b+0.999c, not b+c.
    return c * std::pow(2.0f, 10.0f * (t / d - 1.0f)) + b - c * 0.001f;
}

float outExpo(float t, float b, float c, float d)
{
    // The guard makes t=d exact. The formula alone would give c*1.001*(1-2^-10), about 1.000022c.
    if (t == d)
        return b + c;
    return c * 1.001f * (1.0f - std::pow(2.0f, -10.0f * t / d)) + b;
}

float inOutExpo(float t, float b, float c, float d)
{
    if (t == 0.0f)
        return b;
    if (t == d)
        return b + c;
    const float v = 2.0f * t / d;
    if (v < 1.0f)
        return c / 2.0f * std::pow(2.0f, 10.0f * (v - 1.0f)) + b - c * 0.0005f;
    return c / 2.0f * 1.0005f * (2.0f - std::pow(2.0f, -10.0f * (v - 1.0f))) + b;
}

float inCirc(float t, float b, float c, float d)
{
    const float u = t / d;
    // Only t from 0 to d is valid: for |u|>1, 1-u² is negative and std::sqrt returns NaN.
    return -c * (std::sqrt(1.0f - u * u) - 1.0f) + b;
}

float outCirc(float t, float b, float c, float d)
{
    const float w = t / d - 1.0f;
    return c * std::sqrt(1.0f - w * w) + b;
}

float inOutCirc(float t, float b, float c, float d)
{
    const float v = 2.0f * t / d;
    if (v < 1.0f)
        return -c / 2.0f * (std::sqrt(1.0f - v * v) - 1.0f) + b;
    const float w = v - 2.0f;
    return c / 2.0f * (std::sqrt(1.0f - w * w) + 1.0f) + b;
}

// The phase of an elastic curve; a period of 0 takes the default. An amplitude that cannot reach
// c (zero included, which would make the phase a NaN) is replaced by c.
float elasticPhase(float c, float defaultPeriod, float& a, float& p)
{
    // a and p are the caller's own copies, changed here by reference so the sine term uses the
    // defaulted period and the replaced amplitude. With c=10 and a=10, asin(1)=π/2 gives s=p/4,
    // the same as the fallback.
    if (p == 0.0f)
        p = defaultPeriod;
    if (a != 0.0f && a >= std::fabs(c))
        return p / (2.0f * kPi) * std::asin(c / a);
    a = c;
    return p / 4.0f;
}

// The ends of the in and out curves, where the wave has no part.
bool elasticEnd(float t, float b, float c, float d, float& value)
{
    // The end is tested as t/d==1 rather than t==d.
    if (t == 0.0f)
        value = b;
    else if (t / d == 1.0f)
        value = b + c;
    else
        return false;
    return true;
}

float inElastic(float t, float b, float c, float d, float a, float p)
{
    float end = 0.0f;
    if (elasticEnd(t, b, c, d, end))
        return end;
    // The default period is 0.3·d.
    const float s = elasticPhase(c, d * 0.3f, a, p);
    const float w = t / d - 1.0f;
    // As w rises from -1 to 0, 2^(10w) grows the wave from about a/1024 to a at the end.
    return -(a * std::pow(2.0f, 10.0f * w) * std::sin((w * d - s) * (2.0f * kPi) / p)) + b;
}

float outElastic(float t, float b, float c, float d, float a, float p)
{
    float end = 0.0f;
    if (elasticEnd(t, b, c, d, end))
        return end;
    const float s = elasticPhase(c, d * 0.3f, a, p);
    return a * std::pow(2.0f, -10.0f * (t / d)) * std::sin((t - s) * (2.0f * kPi) / p) + c + b;
}

float inOutElastic(float t, float b, float c, float d, float a, float p)
{
    if (t == 0.0f)
        return b;
    const float v = 2.0f * t / d;
    // v==2 is the end, t==d.
    if (v == 2.0f)
        return b + c;
    // inOut uses a longer default period, 0.45·d.
    const float s = elasticPhase(c, d * 0.45f, a, p);
    const float w = v - 1.0f;
    if (v < 1.0f)
        return -0.5f * a * std::pow(2.0f, 10.0f * w) * std::sin((w * d - s) * (2.0f * kPi) / p) + b;
    return 0.5f * a * std::pow(2.0f, -10.0f * w) * std::sin((w * d - s) * (2.0f * kPi) / p) + c + b;
}

float inBack(float t, float b, float c, float d, float s)
{
    const float u = t / d;
    // s sets how far the curve dips below b. With s=0 this is c·u³, the same as inCubic.
    return c * u * u * ((s + 1.0f) * u - s) + b;
}

float outBack(float t, float b, float c, float d, float s)
{
    const float w = t / d - 1.0f;
    // With s=0 this reduces to c·(w³+1), the same as outCubic.
    return c * (w * w * ((s + 1.0f) * w + s) + 1.0f) + b;
}

float inOutBack(float t, float b, float c, float d, float s)
{
    const float v = 2.0f * t / d;
    // Both halves use the scaled overshoot s2.
    const float s2 = s * 1.525f;
    if (v < 1.0f)
        return c / 2.0f * (v * v * ((s2 + 1.0f) * v - s2)) + b;
    const float w = v - 2.0f;
    return c / 2.0f * (w * w * ((s2 + 1.0f) * w + s2) + 2.0f) + b;
}

// Four arcs; at a seam the later arc is used (both give c there).
float outBounce(float t, float b, float c, float d)
{
    // 7.5625 is 2.75², so the first arc reaches exactly c at u=1/2.75.
    const float u = t / d;
    if (u < 1.0f / 2.75f)
        return c * (7.5625f * u * u) + b;
    if (u < 2.0f / 2.75f) {
        const float w = u - 1.5f / 2.75f;
        return c * (7.5625f * w * w + 0.75f) + b;
    }
    if (u < 2.5f / 2.75f) {
        const float w = u - 2.25f / 2.75f;
        return c * (7.5625f * w * w + 0.9375f) + b;
    }
    // At u=1, w=0.125/2.75, so 7.5625w² is 0.015625, and adding 0.984375 gives 1, which is b+c.
    const float w = u - 2.625f / 2.75f;
    return c * (7.5625f * w * w + 0.984375f) + b;
}

float inBounce(float t, float b, float c, float d)
{
    // A mirror of outBounce: t=0 gives c-outBounce(d)=c-c, so the result is b.
    return c - outBounce(d - t, 0.0f, c, d) + b;
}

float inOutBounce(float t, float b, float c, float d)
{
    if (t < d / 2.0f)
        return (c - outBounce(d - t * 2.0f, 0.0f, c, d)) * 0.5f + b;
    return (outBounce(t * 2.0f - d, 0.0f, c, d) + c) * 0.5f + b;
}

// The first half is the out curve over half the change, the second the in curve over the rest.
template <auto Out, auto In, class... Extra>
float outIn(float t, float b, float c, float d, Extra... extra)
{
    if (t < d / 2.0f)
        return Out(t * 2.0f, b, c / 2.0f, d, extra...);
    return In(t * 2.0f - d, b + c / 2.0f, c / 2.0f, d, extra...);
}

} // namespace

void registerEasingModule(lua_State* L)
{
    // Each def returns the module, so calls can chain.
    const lua::Module m(L, "easing");
    m.def("linear", &linear);
    m.def("inQuad", &inQuad).def("outQuad", &outQuad).def("inOutQuad", &inOutQuad);
    m.def("outInQuad", &outIn<outQuad, inQuad>);
    m.def("inCubic", &inCubic).def("outCubic", &outCubic).def("outInCubic", &outIn<outCubic, inCubic>);
    m.def("inOutCubic", &inOutCubic);
    m.def("inQuart", &inQuart).def("outQuart", &outQuart).def("outInQuart", &outIn<outQuart, inQuart>);
    m.def("inOutQuart", &inOutQuart);
    m.def("inQuint", &inQuint).def("outQuint", &outQuint).def("outInQuint", &outIn<outQuint, inQuint>);
    m.def("inOutQuint", &inOutQuint);
    m.def("inSine", &inSine).def("outSine", &outSine).def("outInSine", &outIn<outSine, inSine>);
    m.def("inOutSine", &inOutSine);
    m.def("inExpo", &inExpo).def("outExpo", &outExpo).def("outInExpo", &outIn<outExpo, inExpo>);
    m.def("inOutExpo", &inOutExpo);
    m.def("inCirc", &inCirc).def("outCirc", &outCirc).def("outInCirc", &outIn<outCirc, inCirc>);
    m.def("inOutCirc", &inOutCirc);
    m.def("inElastic", &inElastic).def("outElastic", &outElastic);
    // The extra parameter types are listed explicitly so that this instantiation takes a and p
    // after d. In the instantiations without them the pack is empty.
    m.def("outInElastic", &outIn<outElastic, inElastic, float, float>).def("inOutElastic", &inOutElastic);
    m.def("inBack", &inBack).def("outBack", &outBack).def("outInBack", &outIn<outBack, inBack, float>);
    m.def("inOutBack", &inOutBack);
    m.def("inBounce", &inBounce).def("outBounce", &outBounce).def("outInBounce", &outIn<outBounce, inBounce>);
    m.def("inOutBounce", &inOutBounce);
}

} // namespace tavrel
