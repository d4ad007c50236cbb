#pragma once
// Our small binding of C++ functions and classes into Lua 5.4. We link the C++ build of Lua
// ("lua5.4-c++"), where a Lua error unwinds as a C++ exception, so destructors of the native
// frames it crosses run. Include this header only in the .cpp files that register or read Lua
// values; other headers forward-declare lua_State.
//
// Tables
//   lua::Module g(L);                       the global table
//   lua::Module t(L, "thread");             the global table "thread", created when missing
//   lua::Module mq = lua::Module(L, "net").module("mq");   the nested table net.mq
//
// Functions
//   t.def("wait", &threadWait);             function pointer or lambda (captures allowed)
//   t.def("timer", timerAtTime).def("timer", timerInSeconds);
//       Defining a name again adds an overload to the same Lua function. A call picks the
//       overload whose parameter count equals the number of arguments and whose parameters fit
//       them best; none fitting raises "No matching overload found, candidates:\n" and a tie
//       raises "Ambiguous, candidates:\n", each followed by the signatures, one a line.
//   g.raw("print_raw", printRaw);           a plain lua_CFunction (no overloads)
//
// Parameters and how well they fit (0 fits exactly, larger fits worse, none: no match)
//   integers            a number (0); a float without an exact integer value gives 0; the value
//                       wraps modulo the type's range (uint16_t: modulo 2^16)
//   float, double       a number (0)
//   bool                a boolean (0)
//   std::string         a string (0)
//   const char*         a string (0) or nil (0, gives nullptr)
//   a registered class  an object of exactly that class (0): T, T&, const T& or std::shared_ptr<T>
//   lua::Value          anything (1000): a view of the argument's stack slot for this call only
//   lua_State*          not an argument: receives the calling state
// Results: void, the types above (a class by value becomes a new object; an empty shared_ptr
// becomes nil), lua::Value (pushes a copy of that slot), or a std::tuple of those (one Lua
// result each). Specialise lua::Convert<T> for more.
//
// Classes (each Lua object owns its native value through a std::shared_ptr)
//   lua::Class<LuaIp>(L, "ip")
//       .constructor<>()                    T() ; .constructor<A...>() calls T(A...)
//       .constructor(factory)               factory(args...) returns T or std::shared_ptr<T>
//       .property("x", &T::x)               read and write a data member
//       .property("valid", getter)          read only: getter(const T&)
//       .property("r", getter, setter)      setter(T&, value)
//       .method("hour", f)                  member function pointer, or f(const T& / T&, args...)
//       .function("now", f)                 a function in the class table (time.now)
//       .toString(f).eq(f).lt(f).le(f)      f(const T&) -> std::string; f(const T&, const T&) -> bool
//   Properties are read with ".", methods called with ":"; writing a read-only property raises
//   an error. Equality with an object of another class is false.
//   lua::protectedCall(L, [&](lua_State* L) { ... })   runs native Lua work in protected mode, so
//                                           a Lua error inside it cannot end in a panic; the stack
//                                           is restored and false returned when it failed
//   lua::objectCastOr<T>(value, fallback)   the native value of an object of class T (or, for
//                                           std::string and arithmetic T, of a string or number),
//                                           else the fallback; never an error
//
// Errors: a std::exception thrown by a bound function becomes a Lua error with its text (with
// the C++ build of Lua it would otherwise reach the script as an error without a message).

#include <lua.hpp>

#include <array>
#include <climits>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrel::lua {

class Value;

namespace detail {

enum : int { NoMatch = -1, ExactMatch = 0, AnyMatch = 1000 };

// One per C++ type bound as a class; its address identifies the class in every Lua state.
struct ClassInfo {
    std::string name;
};
template <class T>
ClassInfo& classInfo()
{
    static ClassInfo info;
    return info;
}

// The payload of every object of a bound class.
struct Box {
    const ClassInfo* cls;
    std::shared_ptr<void> held;
};

// The box of an object of one of our classes, else nullptr.
Box* toBox(lua_State* L, int index);
// Pushes a new object of the class; raises a Lua error when the class is not registered in L.
void pushBox(lua_State* L, const ClassInfo& cls, std::shared_ptr<void> held);
std::string className(const ClassInfo& cls);

} // namespace detail

// How a C++ type crosses into and out of Lua. The primary template serves registered classes.
template <class T, class = void>
struct Convert {
    static int score(lua_State* L, int index)
    {
        const detail::Box* box = detail::toBox(L, index);
        return box && box->cls == &detail::classInfo<T>() ? detail::ExactMatch : detail::NoMatch;
    }
    static T& get(lua_State* L, int index) { return *static_cast<T*>(detail::toBox(L, index)->held.get()); }
    static void push(lua_State* L, const T& value)
    {
        detail::pushBox(L, detail::classInfo<T>(), std::make_shared<T>(value));
    }
    static std::string name() { return detail::className(detail::classInfo<T>()); }
};

template <class T>
struct Convert<std::shared_ptr<T>> {
    static int score(lua_State* L, int index) { return Convert<T>::score(L, index); }
    static std::shared_ptr<T> get(lua_State* L, int index)
    {
        return std::static_pointer_cast<T>(detail::toBox(L, index)->held);
    }
    static void push(lua_State* L, const std::shared_ptr<T>& value)
    {
        if (value)
            detail::pushBox(L, detail::classInfo<T>(), value);
        else
            lua_pushnil(L);
    }
    static std::string name() { return Convert<T>::name(); }
};

template <class T>
struct Convert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static int score(lua_State* L, int index)
    {
        return lua_type(L, index) == LUA_TNUMBER ? detail::ExactMatch : detail::NoMatch;
    }
    static T get(lua_State* L, int index) { return static_cast<T>(lua_tointegerx(L, index, nullptr)); }
    static void push(lua_State* L, T value) { lua_pushinteger(L, static_cast<lua_Integer>(value)); }
    static std::string name() { return "integer"; }
};

template <class T>
struct Convert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static int score(lua_State* L, int index)
    {
        return lua_type(L, index) == LUA_TNUMBER ? detail::ExactMatch : detail::NoMatch;
    }
    static T get(lua_State* L, int index) { return static_cast<T>(lua_tonumber(L, index)); }
    static void push(lua_State* L, T value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }
    static std::string name() { return "number"; }
};

template <>
struct Convert<bool> {
    static int score(lua_State* L, int index)
    {
        return lua_type(L, index) == LUA_TBOOLEAN ? detail::ExactMatch : detail::NoMatch;
    }
    static bool get(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
    static void push(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }
    static std::string name() { return "boolean"; }
};

template <>
struct Convert<std::string> {
    static int score(lua_State* L, int index)
    {
        return lua_type(L, index) == LUA_TSTRING ? detail::ExactMatch : detail::NoMatch;
    }
    static std::string get(lua_State* L, int index)
    {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, index, &size);
        return std::string(text, size);
    }
    static void push(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }
    static std::string name() { return "string"; }
};

template <>
struct Convert<const char*> {
    static int score(lua_State* L, int index)
    {
        const int type = lua_type(L, index);
        return type == LUA_TSTRING || type == LUA_TNIL ? detail::ExactMatch : detail::NoMatch;
    }
    static const char* get(lua_State* L, int index)
    {
        return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
    }
    static void push(lua_State* L, const char* value)
    {
        if (value)
            lua_pushstring(L, value);
        else
            lua_pushnil(L);
    }
    static std::string name() { return "string or nil"; }
};

// A Lua value in a stack slot: an argument of the running call, or a slot the caller manages.
class Value {
public:
    Value(lua_State* L, int index) : L_(L), index_(lua_absindex(L, index)) {}

    lua_State* state() const { return L_; }
    int index() const { return index_; }
    int type() const { return lua_type(L_, index_); }
    bool isNil() const { return type() <= LUA_TNIL; }
    bool isNumber() const { return type() == LUA_TNUMBER; }
    bool isString() const { return type() == LUA_TSTRING; }
    bool isBoolean() const { return type() == LUA_TBOOLEAN; }
    bool isTable() const { return type() == LUA_TTABLE; }
    bool isFunction() const { return type() == LUA_TFUNCTION; }
    bool isThread() const { return type() == LUA_TTHREAD; }

    // Lua's integer conversion: 0 for a number without an exact integer value and for non-numbers.
    lua_Integer toInteger() const { return lua_tointegerx(L_, index_, nullptr); }
    double toNumber() const { return static_cast<double>(lua_tonumber(L_, index_)); }
    // The bytes of a string; empty for every other type, numbers included.
    std::string toText() const;
    // The native value when this is an object of the bound class T, else nullptr.
    template <class T>
    T* object() const
    {
        const detail::Box* box = detail::toBox(L_, index_);
        return box && box->cls == &detail::classInfo<T>() ? static_cast<T*>(box->held.get()) : nullptr;
    }
    template <class T>
    std::shared_ptr<T> shared() const
    {
        const detail::Box* box = detail::toBox(L_, index_);
        return box && box->cls == &detail::classInfo<T>() ? std::static_pointer_cast<T>(box->held) : nullptr;
    }
    void push() const { lua_pushvalue(L_, index_); }

private:
    lua_State* L_;
    int index_;
};

template <>
struct Convert<Value> {
    static int score(lua_State*, int) { return detail::AnyMatch; }
    static Value get(lua_State* L, int index) { return Value(L, index); }
    static void push(lua_State*, const Value& value) { value.push(); }
    static std::string name() { return "any"; }
};

template <class T>
T objectCastOr(const Value& value, T fallback)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return value.isString() ? value.toText() : fallback;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return value.isNumber() ? Convert<T>::get(value.state(), value.index()) : fallback;
    } else {
        const T* native = value.object<T>();
        return native ? *native : fallback;
    }
}

// A Lua value kept alive in the registry. Taking, copying and releasing one uses the Lua state:
// do it only where the state may be used (under scriptLock, see scripting/script.h).
class Ref {
public:
    Ref() = default;
    explicit Ref(const Value& value);
    Ref(lua_State* L, int index);
    Ref(const Ref& other);
    Ref& operator=(const Ref& other);
    Ref(Ref&& other) noexcept;
    Ref& operator=(Ref&& other) noexcept;
    ~Ref() { reset(); }

    bool empty() const { return ref_ == LUA_NOREF || ref_ == LUA_REFNIL; }
    lua_State* state() const { return L_; }
    // Pushes the value (nil when empty).
    void push() const;
    void reset();
    // Forgets the value without touching Lua: for a state that has been closed.
    void abandon()
    {
        L_ = nullptr;
        ref_ = LUA_NOREF;
    }

private:
    lua_State* L_ = nullptr;
    int ref_ = LUA_NOREF;
};

namespace detail {

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;
template <class T>
constexpr bool isState = std::is_same_v<Bare<T>, lua_State*>;

// The Lua argument offset of each parameter (lua_State* parameters take none).
template <class... A>
constexpr std::array<int, sizeof...(A)> argumentSlots()
{
    std::array<int, sizeof...(A)> slots{};
    constexpr bool state[] = {isState<A>..., false};
    int next = 0;
    for (std::size_t i = 0; i < sizeof...(A); ++i)
        slots[i] = state[i] ? 0 : next++;
    return slots;
}

template <class A>
decltype(auto) argument(lua_State* L, int index)
{
    if constexpr (isState<A>)
        return L;
    else
        return Convert<Bare<A>>::get(L, index);
}

template <class A>
int argumentScore(lua_State* L, int index)
{
    if constexpr (isState<A>)
        return ExactMatch;
    else
        return Convert<Bare<A>>::score(L, index);
}

template <class A>
std::string argumentName()
{
    if constexpr (isState<A>)
        return {};
    else
        return Convert<Bare<A>>::name();
}

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

// One way of calling a Lua function: a native callable and its parameter list.
struct Overload {
    virtual ~Overload() = default;
    virtual int arity() const = 0;
    // Lower fits better; NoMatch when the arguments from `first` on do not fit.
    virtual int score(lua_State* L, int first) const = 0;
    // Calls with the arguments from `first` on and pushes the results; returns their number.
    virtual int call(lua_State* L, int first) const = 0;
    virtual std::string parameters() const = 0;
};

template <class F, class R, class... A>
class CallableOverload final : public Overload {
public:
    explicit CallableOverload(F f) : f_(std::move(f)) {}

    int arity() const override { return (0 + ... + (isState<A> ? 0 : 1)); }
    int score(lua_State* L, int first) const override { return scoreAt(L, first, std::index_sequence_for<A...>()); }
    int call(lua_State* L, int first) const override { return callAt(L, first, std::index_sequence_for<A...>()); }
    std::string parameters() const override
    {
        std::string text;
        for (const std::string& name : {std::string(), argumentName<A>()...}) {
            if (name.empty())
                continue;
            if (!text.empty())
                text += ", ";
            text += name;
        }
        return text;
    }

private:
    template <std::size_t... I>
    int scoreAt(lua_State* L, int first, std::index_sequence<I...>) const
    {
        constexpr auto slots = argumentSlots<A...>();
        (void)slots;
        (void)L;
        (void)first;
        const int scores[] = {ExactMatch, argumentScore<A>(L, first + slots[I])...};
        int total = 0;
        for (int s : scores) {
            if (s < 0)
                return NoMatch;
            total += s;
        }
        return total;
    }

    template <std::size_t... I>
    int callAt(lua_State* L, int first, std::index_sequence<I...>) const
    {
        constexpr auto slots = argumentSlots<A...>();
        (void)slots;
        (void)L;
        (void)first;
        if constexpr (std::is_void_v<R>) {
            f_(argument<A>(L, first + slots[I])...);
            return 0;
        } else if constexpr (IsTuple<Bare<R>>::value) {
            const auto results = f_(argument<A>(L, first + slots[I])...);
            std::apply([L](const auto&... v) { (Convert<Bare<decltype(v)>>::push(L, v), ...); }, results);
            return static_cast<int>(std::tuple_size_v<Bare<R>>);
        } else {
            Convert<Bare<R>>::push(L, f_(argument<A>(L, first + slots[I])...));
            return 1;
        }
    }

    F f_;
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    template <class F>
    static std::unique_ptr<Overload> make(F f)
    {
        return std::make_unique<CallableOverload<F, R, A...>>(std::move(f));
    }
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

template <class F>
std::unique_ptr<Overload> makeOverload(F f)
{
    return Signature<F>::make(std::move(f));
}

// Adds an overload to the Lua function `name` of the table at tableIndex (creating it, or
// replacing a value that is no overloaded function). Arguments count from `first`; error
// messages name the function shownName (default: name).
void addOverload(lua_State* L, int tableIndex, const char* name, int first, std::unique_ptr<Overload> overload,
                 const std::string& shownName = std::string());

// The class's metatable with its getter, setter and method tables, made once per state; the class
// table in the target table gets the constructors and class functions.
class ClassBuilder {
public:
    ClassBuilder(lua_State* L, int targetIndex, ClassInfo& info, const char* name);
    ClassBuilder(const ClassBuilder&) = delete;
    ClassBuilder& operator=(const ClassBuilder&) = delete;
    ~ClassBuilder();

    void constructor(std::unique_ptr<Overload> overload);
    void getter(const char* name, std::unique_ptr<Overload> overload);
    void setter(const char* name, std::unique_ptr<Overload> overload);
    void method(const char* name, std::unique_ptr<Overload> overload);
    void function(const char* name, std::unique_ptr<Overload> overload);
    void metamethod(const char* event, std::unique_ptr<Overload> overload);

private:
    void addTo(const void* key, const char* name, int first, std::unique_ptr<Overload> overload);

    lua_State* L_;
    const ClassInfo& info_;
    Ref classTable_;
};

} // namespace detail

namespace detail {
// A native exception inside protected work becomes a Lua error instead of escaping into Lua.
template <class F>
int protectedTrampoline(lua_State* L)
{
    F& work = *static_cast<F*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    std::string failure;
    try {
        work(L);
        return 0;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    lua_pushlstring(L, failure.data(), failure.size());
    return lua_error(L);
}
} // namespace detail

// Runs work(L) in protected mode; a Lua error it raises is dropped. The stack is left as it was.
// Returns whether the work ran to its end.
template <class F>
bool protectedCall(lua_State* L, F&& work)
{
    using Work = std::remove_reference_t<F>;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, &detail::protectedTrampoline<Work>);
    lua_pushlightuserdata(L, const_cast<std::remove_const_t<Work>*>(&work));
    const int status = lua_pcall(L, 1, 0, 0);
    lua_settop(L, top);
    return status == LUA_OK;
}

class Module {
public:
    // The global table.
    explicit Module(lua_State* L);
    // The global table `name`, created when missing.
    Module(lua_State* L, const char* name);

    // The table `name` inside this one, created when missing.
    Module module(const char* name) const;

    template <class F>
    const Module& def(const char* name, F f) const
    {
        table_.push();
        detail::addOverload(L_, lua_gettop(L_), name, 1, detail::makeOverload(std::move(f)));
        lua_pop(L_, 1);
        return *this;
    }
    // A plain C function; a std::exception it throws still becomes a Lua error.
    const Module& raw(const char* name, lua_CFunction f) const;

    lua_State* state() const { return L_; }
    void push() const { table_.push(); }

private:
    Module(lua_State* L, Ref table) : L_(L), table_(std::move(table)) {}

    lua_State* L_;
    Ref table_;
};

template <class T>
class Class {
public:
    Class(lua_State* L, const char* name) : Class(Module(L), name) {}
    Class(const Module& target, const char* name) : builder_(makeBuilder(target, name)) {}

    template <class... A>
    Class& constructor()
    {
        builder_->constructor(detail::makeOverload([](A... a) { return std::make_shared<T>(std::move(a)...); }));
        return *this;
    }
    template <class F>
    Class& constructor(F factory)
    {
        builder_->constructor(detail::makeOverload(std::move(factory)));
        return *this;
    }

    template <class M>
    Class& property(const char* name, M T::*member)
    {
        builder_->getter(name, detail::makeOverload([member](const T& self) -> M { return self.*member; }));
        builder_->setter(name, detail::makeOverload([member](T& self, M value) { self.*member = std::move(value); }));
        return *this;
    }
    template <class G>
    Class& property(const char* name, G getter)
    {
        builder_->getter(name, detail::makeOverload(std::move(getter)));
        return *this;
    }
    template <class G, class S>
    Class& property(const char* name, G getter, S setter)
    {
        builder_->getter(name, detail::makeOverload(std::move(getter)));
        builder_->setter(name, detail::makeOverload(std::move(setter)));
        return *this;
    }

    template <class R, class... A>
    Class& method(const char* name, R (T::*pm)(A...) const)
    {
        return method(name, [pm](const T& self, A... a) -> R { return (self.*pm)(std::move(a)...); });
    }
    template <class R, class... A>
    Class& method(const char* name, R (T::*pm)(A...))
    {
        return method(name, [pm](T& self, A... a) -> R { return (self.*pm)(std::move(a)...); });
    }
    template <class F>
    Class& method(const char* name, F f)
    {
        builder_->method(name, detail::makeOverload(std::move(f)));
        return *this;
    }

    template <class F>
    Class& function(const char* name, F f)
    {
        builder_->function(name, detail::makeOverload(std::move(f)));
        return *this;
    }

    template <class F>
    Class& toString(F f)
    {
        builder_->metamethod("__tostring",
                             detail::makeOverload([f](const T& self) -> std::string { return f(self); }));
        return *this;
    }
    template <class F>
    Class& eq(F f)
    {
        builder_->metamethod("__eq", detail::makeOverload([f](Value a, Value b) -> bool {
                                 const T* x = a.object<T>();
                                 const T* y = b.object<T>();
                                 return x && y && f(*x, *y);
                             }));
        return *this;
    }
    template <class F>
    Class& lt(F f)
    {
        builder_->metamethod("__lt", detail::makeOverload([f](const T& a, const T& b) -> bool { return f(a, b); }));
        return *this;
    }
    template <class F>
    Class& le(F f)
    {
        builder_->metamethod("__le", detail::makeOverload([f](const T& a, const T& b) -> bool { return f(a, b); }));
        return *this;
    }

private:
    static std::unique_ptr<detail::ClassBuilder> makeBuilder(const Module& target, const char* name)
    {
        target.push();
        lua_State* L = target.state();
        auto builder = std::make_unique<detail::ClassBuilder>(L, lua_gettop(L), detail::classInfo<T>(), name);
        lua_pop(L, 1);
        return builder;
    }

    std::unique_ptr<detail::ClassBuilder> builder_;
};

} // namespace tavrel::lua
