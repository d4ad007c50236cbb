/*
 * Implements the Lua side of the binding: overload sets, class metatables, registry references and
 * module tables. Each bound name is a C closure over dispatch whose one upvalue is a userdata
 * holding an OverloadSet; defining the name again finds that set through overloadSetOf and appends
 * to it. ClassBuilder makes, once per Lua state, a metatable stored in the registry under the
 * address of the class's ClassInfo, with getter, setter and method tables that __index and
 * __newindex consult. pushBox needs that metatable, so a class must be registered before any of
 * its objects is pushed. Ref pins single values in the registry with luaL_ref.
 */
#include "scripting/lua_binding.h"

#include <climits>
#include <exception>
#include <new>
#include <stdexcept>

namespace tavrel::lua {

namespace detail {

namespace {

// Registry and metatable keys: the addresses are what count.
const char boxTag = 0;
// overloadSetKey keys the registry slot of the shared OverloadSet metatable; the next three key
// the getter, setter and method tables inside each class metatable.
const char overloadSetKey = 0;
const char gettersKey = 0;
const char settersKey = 0;
const char methodsKey = 0;

// Built by placement new inside a Lua userdata and destroyed by overloadSetGc. first is the stack
// index of the first real argument: 1 normally, 2 for a constructor's __call, whose first argument
// is the class table.
struct OverloadSet {
    std::string name;
    int first = 1;
    std::vector<std::unique_ptr<Overload>> overloads;
};

// Gives one line per overload, e.g. "timer(integer)\ntimer(number, number)".
std::string signatures(const OverloadSet& set, const std::vector<const Overload*>& list)
{
    std::string text;
    for (const Overload* overload : list) {
        if (!text.empty())
            text += '\n';
        text += set.name + "(" + overload->parameters() + ")";
    }
    return text;
}

// Keeps only overloads whose arity equals the argument count, then the lowest total score. With
// one number argument, f(integer) scores 0 and f(any) 1000, so the integer one wins; two overloads
// both at 0 are reported as ambiguous. For __call with first 2 and three stack slots, count is 2.
int call(lua_State* L, const OverloadSet& set)
{
    const int count = lua_gettop(L) - (set.first - 1);
    std::vector<const Overload*> best;
    int bestScore = INT_MAX;
    for (const auto& overload : set.overloads) {
        if (overload->arity() != count)
            continue;
        const int score = overload->score(L, set.first);
        // Negative means some argument does not fit; a worse score than the best so far is
        // dropped.
        if (score < 0 || score > bestScore)
            continue;
        if (score < bestScore)
            best.clear();
        bestScore = score;
        best.push_back(overload.get());
    }
    if (best.empty()) {
        std::vector<const Overload*> all;
        for (const auto& overload : set.overloads)
            all.push_back(overload.get());
        throw std::runtime_error("No matching overload found, candidates:\n" + signatures(set, all));
    }
    if (best.size() > 1)
        throw std::runtime_error("Ambiguous, candidates:\n" + signatures(set, best));
    return best.front()->call(L, set.first);
}

// Every bound function runs through here. Lua's own errors pass through untouched (they are not
// std::exception); a native exception becomes a Lua error carrying its text.
int dispatch(lua_State* L)
{
    // Upvalue 1 is the OverloadSet userdata attached when addOverload built this closure.
    const auto* set = static_cast<const OverloadSet*>(lua_touserdata(L, lua_upvalueindex(1)));
    // The text is copied out so the catch block, and with it the exception object, has ended
    // before lua_error unwinds.
    std::string failure;
    try {
        return call(L, *set);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    lua_pushlstring(L, failure.data(), failure.size());
    return lua_error(L);
}

// Upvalue 1 is a userdata holding the lua_CFunction stored by Module::raw.
int rawThunk(lua_State* L)
{
    const lua_CFunction f = *static_cast<lua_CFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::string failure;
    try {
        return f(L);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    lua_pushlstring(L, failure.data(), failure.size());
    return lua_error(L);
}

// Only runs the destructor of the placement-new'd object; Lua frees the block itself.
int overloadSetGc(lua_State* L)
{
    static_cast<OverloadSet*>(lua_touserdata(L, 1))->~OverloadSet();
    return 0;
}

int boxGc(lua_State* L)
{
    static_cast<Box*>(lua_touserdata(L, 1))->~Box();
    return 0;
}

// Leaves the shared metatable on the top of the stack, creating and caching it in the registry on
// first use; both paths push exactly one table.
void pushOverloadSetMetatable(lua_State* L)
{
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &overloadSetKey) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, overloadSetGc);
    lua_setfield(L, -2, "__gc");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &overloadSetKey);
}

// The overload set behind the function at index, or nullptr when it is some other value.
OverloadSet* overloadSetOf(lua_State* L, int index)
{
    // Only a dispatch closure whose first upvalue carries the shared OverloadSet metatable is
    // accepted, so a plain C function or other userdata gives nullptr.
    if (lua_tocfunction(L, index) != dispatch)
        return nullptr;
    if (!lua_getupvalue(L, index, 1))
        return nullptr;
    OverloadSet* set = nullptr;
    if (lua_getmetatable(L, -1)) {
        pushOverloadSetMetatable(L);
        // Stack here: upvalue, its metatable, the shared metatable; the upvalue sits at -3. The
        // pops below leave the stack as it was on entry.
        if (lua_rawequal(L, -1, -2))
            set = static_cast<OverloadSet*>(lua_touserdata(L, -3));
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return set;
}

// obj.key: a property's getter runs, else the method of that name (or nil).
int classIndex(lua_State* L)
{
    // Upvalue 1 is the getter table and upvalue 2 the method table. Only string keys try a getter,
    // which runs with the object as its one argument.
    if (lua_type(L, 2) == LUA_TSTRING) {
        lua_pushvalue(L, 2);
        if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TFUNCTION) {
            lua_pushvalue(L, 1);
            lua_call(L, 1, 1);
            return 1;
        }
        lua_pop(L, 1);
    }
    lua_pushvalue(L, 2);
    // The method of that name, or nil when there is none.
    lua_rawget(L, lua_upvalueindex(2));
    return 1;
}

// Upvalue 1 is the setter table and upvalue 2 the getter table. A setter gets the object and the
// new value; without one, the getter table decides which error text is raised.
int classNewIndex(lua_State* L)
{
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    const bool readable = lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL;
    lua_pop(L, 1);
    const char* key = luaL_tolstring(L, 2, nullptr);
    if (readable)
        return luaL_error(L, "property '%s' is read only", key);
    return luaL_error(L, "no property '%s' to write", key);
}

} // namespace

// Our objects are recognised by the boolean under boxTag in their metatable, so userdata with
// another metatable gives nullptr. Both the metatable and the looked-up value are popped.
Box* toBox(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return nullptr;
    const bool ours = lua_rawgetp(L, -1, &boxTag) == LUA_TBOOLEAN;
    lua_pop(L, 2);
    return ours ? static_cast<Box*>(lua_touserdata(L, index)) : nullptr;
}

// Fetches the metatable first, so an unregistered class throws before anything is allocated.
// lua_insert moves the new userdata below the metatable, and lua_setmetatable pops it, leaving
// only the object.
void pushBox(lua_State* L, const ClassInfo& cls, std::shared_ptr<void> held)
{
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &cls) != LUA_TTABLE) {
        lua_pop(L, 1);
        throw std::logic_error("class " + className(cls) + " is not registered");
    }
    void* memory = lua_newuserdatauv(L, sizeof(Box), 0);
    new (memory) Box{&cls, std::move(held)};
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
}

// An empty name means no ClassBuilder has run for the class.
std::string className(const ClassInfo& cls)
{
    return cls.name.empty() ? std::string("userdata") : cls.name;
}

// Raw get and set keep metamethods out. The existing set keeps the first and shown name it was
// created with; those arguments only matter when a new set is made.
void addOverload(lua_State* L, int tableIndex, const char* name, int first, std::unique_ptr<Overload> overload,
                 const std::string& shownName)
{
    tableIndex = lua_absindex(L, tableIndex);
    lua_pushstring(L, name);
    lua_rawget(L, tableIndex);
    OverloadSet* set = overloadSetOf(L, -1);
    lua_pop(L, 1);
    if (set) {
        set->overloads.push_back(std::move(overload));
        return;
    }
    // The set's metatable gives it __gc, and the closure holds the userdata as its upvalue, so the
    // overloads live as long as the function does.
    void* memory = lua_newuserdatauv(L, sizeof(OverloadSet), 0);
    set = new (memory) OverloadSet;
    pushOverloadSetMetatable(L);
    lua_setmetatable(L, -2);
    set->name = shownName.empty() ? std::string(name) : shownName;
    set->first = first;
    set->overloads.push_back(std::move(overload));
    lua_pushcclosure(L, dispatch, 1);
    // Stack: closure; the name is pushed and moved below it to form the key and value for rawset.
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, tableIndex);
}

// info.name is set on every call, while the metatable is made only when the registry has none for
// this ClassInfo in L; registering the class again adds to the existing tables.
ClassBuilder::ClassBuilder(lua_State* L, int targetIndex, ClassInfo& info, const char* name) : L_(L), info_(info)
{
    targetIndex = lua_absindex(L, targetIndex);
    info.name = name;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &info) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 8);
        lua_pushstring(L, name);
        lua_setfield(L, -2, "__name");
        lua_pushboolean(L, 1);
        lua_rawsetp(L, -2, &boxTag);
        lua_pushcfunction(L, boxGc);
        lua_setfield(L, -2, "__gc");
        for (const void* key : {&gettersKey, &settersKey, &methodsKey}) {
            lua_newtable(L);
            lua_rawsetp(L, -2, key);
        }
        // The __index closure takes getters as upvalue 1 and methods as upvalue 2, the order
        // classIndex reads them.
        lua_rawgetp(L, -1, &gettersKey);
        lua_rawgetp(L, -2, &methodsKey);
        lua_pushcclosure(L, classIndex, 2);
        lua_setfield(L, -2, "__index");
        // __newindex takes setters then getters, the order classNewIndex reads them.
        lua_rawgetp(L, -1, &settersKey);
        lua_rawgetp(L, -2, &gettersKey);
        lua_pushcclosure(L, classNewIndex, 2);
        lua_setfield(L, -2, "__newindex");
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &info);
    }
    lua_pop(L, 1);

    // The class table in the target, created when missing, is kept as a Ref for constructors and
    // class functions.
    lua_pushstring(L, name);
    if (lua_rawget(L, targetIndex) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushstring(L, name);
        lua_pushvalue(L, -2);
        lua_rawset(L, targetIndex);
    }
    classTable_ = Ref(L, -1);
    lua_pop(L, 1);
}

ClassBuilder::~ClassBuilder() = default;

// Constructors go into __call of the class table's own metatable, created when missing; both paths
// leave the class table and that metatable, popped together at the end.
void ClassBuilder::constructor(std::unique_ptr<Overload> overload)
{
    classTable_.push();
    if (!lua_getmetatable(L_, -1)) {
        lua_newtable(L_);
        lua_pushvalue(L_, -1);
        lua_setmetatable(L_, -3);
    }
    // The class table itself is the call's first argument.
    addOverload(L_, -1, "__call", 2, std::move(overload), info_.name);
    lua_pop(L_, 2);
}

void ClassBuilder::addTo(const void* key, const char* name, int first, std::unique_ptr<Overload> overload)
{
    lua_rawgetp(L_, LUA_REGISTRYINDEX, &info_);
    lua_rawgetp(L_, -1, key);
    addOverload(L_, -1, name, first, std::move(overload));
    lua_pop(L_, 2);
}

void ClassBuilder::getter(const char* name, std::unique_ptr<Overload> overload)
{
    addTo(&gettersKey, name, 1, std::move(overload));
}

void ClassBuilder::setter(const char* name, std::unique_ptr<Overload> overload)
{
    addTo(&settersKey, name, 1, std::move(overload));
}

void ClassBuilder::method(const char* name, std::unique_ptr<Overload> overload)
{
    addTo(&methodsKey, name, 1, std::move(overload));
}

// Class functions are called with ".", so they have no self; errors name them, e.g. "time.now".
void ClassBuilder::function(const char* name, std::unique_ptr<Overload> overload)
{
    classTable_.push();
    addOverload(L_, -1, name, 1, std::move(overload), info_.name + "." + name);
    lua_pop(L_, 1);
}

// Metamethods sit directly in the class metatable beside __index and __gc.
void ClassBuilder::metamethod(const char* event, std::unique_ptr<Overload> overload)
{
    lua_rawgetp(L_, LUA_REGISTRYINDEX, &info_);
    addOverload(L_, -1, event, 1, std::move(overload));
    lua_pop(L_, 1);
}

} // namespace detail

// The string check matters: lua_tolstring would turn a number slot into a string in place, so
// numbers give an empty text instead.
std::string Value::toText() const
{
    if (!isString())
        return {};
    std::size_t size = 0;
    const char* text = lua_tolstring(L_, index_, &size);
    return std::string(text, size);
}

Ref::Ref(const Value& value) : Ref(value.state(), value.index()) {}

// luaL_ref pops the copy; a nil value gives LUA_REFNIL, which push turns back into nil and empty()
// reports.
Ref::Ref(lua_State* L, int index) : L_(L)
{
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Takes a second registry reference to the same value, so each Ref releases only its own.
Ref::Ref(const Ref& other) : L_(other.L_)
{
    if (other.ref_ >= 0) {
        other.push();
        ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    } else {
        ref_ = other.ref_;
    }
}

// The new reference is taken before the old one is released by the move.
Ref& Ref::operator=(const Ref& other)
{
    if (this != &other) {
        Ref copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source is left LUA_NOREF so its destructor releases nothing.
Ref::Ref(Ref&& other) noexcept : L_(other.L_), ref_(other.ref_)
{
    other.ref_ = LUA_NOREF;
}

Ref& Ref::operator=(Ref&& other) noexcept
{
    if (this != &other) {
        reset();
        L_ = other.L_;
        ref_ = other.ref_;
        other.ref_ = LUA_NOREF;
    }
    return *this;
}

void Ref::push() const
{
    if (ref_ >= 0)
        lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
    else
        lua_pushnil(L_);
}

// After abandon L_ is null, so a closed state is never touched.
void Ref::reset()
{
    if (L_ && ref_ >= 0)
        luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    ref_ = LUA_NOREF;
}

Module::Module(lua_State* L) : L_(L)
{
    lua_pushglobaltable(L);
    table_ = Ref(L, -1);
    lua_pop(L, 1);
}

// A global of that name that is not a table is replaced by a new table.
Module::Module(lua_State* L, const char* name) : L_(L)
{
    if (lua_getglobal(L, name) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, name);
    }
    table_ = Ref(L, -1);
    lua_pop(L, 1);
}

// Stack before rawset: parent, new table, name, new table copy, hence index -4. Both remaining
// slots are popped once the nested table is referenced.
Module Module::module(const char* name) const
{
    table_.push();
    lua_pushstring(L_, name);
    if (lua_rawget(L_, -2) != LUA_TTABLE) {
        lua_pop(L_, 1);
        lua_newtable(L_);
        lua_pushstring(L_, name);
        lua_pushvalue(L_, -2);
        lua_rawset(L_, -4);
    }
    Ref nested(L_, -1);
    lua_pop(L_, 2);
    return Module(L_, std::move(nested));
}

// The closure replaces whatever the name held, overloaded functions included; raw functions never
// join an overload set.
const Module& Module::raw(const char* name, lua_CFunction f) const
{
    table_.push();
    lua_pushstring(L_, name);
    *static_cast<lua_CFunction*>(lua_newuserdatauv(L_, sizeof(lua_CFunction), 0)) = f;
    lua_pushcclosure(L_, detail::rawThunk, 1);
    lua_rawset(L_, -3);
    lua_pop(L_, 1);
    return *this;
}

} // namespace tavrel::lua
