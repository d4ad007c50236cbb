/*
 * Converts Lua values to compact JSON text through a RapidJSON writer and parses JSON back into
 * Lua values, and registers both as the `json` module. Encoding walks the value at one stack slot
 * recursively: Encoder holds the writer and a stack of the tables now being written, and decides
 * per table between array and object. Decoding first parses the whole text with RapidJSON's
 * iterative parser, then push builds the nested Lua tables depth-first with a depth bound. Both
 * functions go through lua::Module::def, so a thrown std::runtime_error reaches the script as a
 * Lua error.
 */
#include "scripting/json_module.h"

#include "scripting/lua_binding.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel {

namespace {

// The outermost table is level 1, so table() accepts depths 1 through 128 and raises at 129;
// scalars add no level.
constexpr int kMostEncodeLevels = 128;
// Deeper documents would exhaust the script thread's stack while they become tables.
constexpr int kMostDecodeLevels = 1000;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The single error text encode raises; the binding's dispatch turns this std::runtime_error into a
// Lua error carrying it.
[[noreturn]] void encodeError()
{
    throw std::runtime_error("error while encoding");
}

class Encoder {
public:
    Encoder(lua_State* L, Writer& writer) : L_(L), writer_(writer) {}

    // Writes the value at index, where depth counts the tables already open around it. The index
    // is made absolute first because the nested calls push keys and values, which would shift a
    // relative index.
    void value(int index, int depth)
    {
        index = lua_absindex(L_, index);
        switch (lua_type(L_, index)) {
        case LUA_TNIL:
            writer_.Null();
            break;
        case LUA_TBOOLEAN:
            writer_.Bool(lua_toboolean(L_, index) != 0);
            break;
        case LUA_TNUMBER:
            number(index);
            break;
        case LUA_TSTRING: {
            std::size_t length = 0;
            const char* text = lua_tolstring(L_, index, &length);
            // The explicit length keeps strings with embedded zero bytes whole.
            writer_.String(text, static_cast<rapidjson::SizeType>(length), true);
            break;
        }
        case LUA_TTABLE:
            table(index, depth + 1);
            break;
        // Functions, userdata, light userdata and threads have no JSON form.
        default:
            encodeError();
        }
    }

private:
    void number(int index)
    {
        // A Lua integer goes out unchanged; a float with an integral value such as 3.0 is written
        // as 3, while 2.5, or 1e300 (beyond 2^63), stays a double.
        if (lua_isinteger(L_, index)) {
            writer_.Int64(lua_tointeger(L_, index));
            return;
        }
        const double x = lua_tonumber(L_, index);
        if (!std::isfinite(x))
            encodeError();
        // 2^63 is the first integral double beyond int64.
        if (x == std::floor(x) && x >= -9223372036854775808.0 && x < 9223372036854775808.0)
            writer_.Int64(static_cast<std::int64_t>(x));
        else
            writer_.Double(x);
    }

    // The length n when the keys are exactly 1..n (n > 0), else 0.
    lua_Integer arrayLength(int index)
    {
        // For keys {1,2,3} count and highest are both 3, so the table is an array of 3; for {1,3}
        // count is 2 and highest 3, giving 0; an empty table gives 0 and so becomes {}.
        lua_Integer count = 0;
        lua_Integer highest = 0;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            lua_pop(L_, 1);
            if (!lua_isinteger(L_, -1) || lua_tointeger(L_, -1) < 1) {
                // The walk stops early, so the key that lua_next left on the stack is popped here
                // as well.
                lua_pop(L_, 1);
                return 0;
            }
            highest = std::max(highest, lua_tointeger(L_, -1));
            ++count;
        }
        return count == highest ? count : 0;
    }

    // A table already among the open ones is refused, which catches cycles; the same table
    // appearing twice side by side is written twice, because it leaves open_ before the second
    // visit.
    void table(int index, int depth)
    {
        if (depth > kMostEncodeLevels)
            encodeError();
        const void* identity = lua_topointer(L_, index);
        for (const void* open : open_)
            if (open == identity)
                encodeError();
        open_.push_back(identity);
        // Room for the traversal key, the value and the key copy pushed in key().
        luaL_checkstack(L_, 4, "json");
        if (const lua_Integer n = arrayLength(index)) {
            writer_.StartArray();
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L_, index, i);
                value(-1, depth);
                lua_pop(L_, 1);
            }
            writer_.EndArray();
        } else {
            writer_.StartObject();
            lua_pushnil(L_);
            while (lua_next(L_, index) != 0) {
                // lua_next leaves the key at -2 and the value at -1; only the value is popped, so
                // the key stays for the next step.
                key(-2);
                value(-1, depth);
                lua_pop(L_, 1);
            }
            writer_.EndObject();
        }
        open_.pop_back();
    }

    // Keys are texts; a number key is written as its text (lua_tolstring on a copy, which
    // leaves the key that lua_next needs untouched).
    void key(int index)
    {
        const int type = lua_type(L_, index);
        if (type != LUA_TSTRING && type != LUA_TNUMBER)
            encodeError();
        lua_pushvalue(L_, index);
        std::size_t length = 0;
        const char* text = lua_tolstring(L_, -1, &length);
        writer_.Key(text, static_cast<rapidjson::SizeType>(length), true);
        lua_pop(L_, 1);
    }

    lua_State* L_;
    Writer& writer_;
    std::vector<const void*> open_; // tables being written, to refuse a cycle
};

// Gets the argument's stack slot from the binding; the returned text becomes the Lua string
// result.
std::string encode(lua::Value value)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    Encoder(value.state(), writer).value(value.index(), 0);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Pushes exactly one Lua value for v. The root is depth 0, so nesting past 1000 levels raises a
// Lua error before the recursion goes deeper.
void push(lua_State* L, const rapidjson::Value& v, int depth)
{
    if (depth > kMostDecodeLevels)
        luaL_error(L, "error while decoding: nesting deeper than %d levels", kMostDecodeLevels);
    // Room for a table, a member name and its value at this level.
    luaL_checkstack(L, 3, "json");
    if (v.IsNull()) {
        lua_pushnil(L);
    } else if (v.IsBool()) {
        lua_pushboolean(L, v.GetBool() ? 1 : 0);
    } else if (v.IsInt64()) {
        lua_pushinteger(L, v.GetInt64());
    } else if (v.IsNumber()) {
        lua_pushnumber(L, v.GetDouble());
    } else if (v.IsString()) {
        lua_pushlstring(L, v.GetString(), v.GetStringLength());
    } else if (v.IsArray()) {
        lua_createtable(L, static_cast<int>(v.Size()), 0);
        lua_Integer i = 0;
        for (const auto& element : v.GetArray()) {
            push(L, element, depth + 1);
            // Elements go to keys 1..n in document order.
            lua_rawseti(L, -2, ++i);
        }
    } else {
        lua_createtable(L, 0, static_cast<int>(v.MemberCount()));
        for (const auto& member : v.GetObject()) {
            lua_pushlstring(L, member.name.GetString(), member.name.GetStringLength());
            push(L, member.value, depth + 1);
            // A repeated member name overwrites the earlier entry, so the last value wins.
            lua_rawset(L, -3);
        }
    }
}

// The value, or the parser's error text in its place.
lua::Value decode(lua_State* L, const std::string& text)
{
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    // A parse failure is not raised: its message with the byte offset in parentheses is pushed in
    // place of the value.
    if (document.HasParseError()) {
        // snprintf cuts a longer message to 255 characters.
        char message[256];
        std::snprintf(message, sizeof message, "%s (%d)", rapidjson::GetParseError_En(document.GetParseError()),
                      static_cast<int>(document.GetErrorOffset()));
        lua_pushstring(L, message);
    } else {
        push(L, document, 0);
    }
    // The pushed slot stays on the stack; Convert<Value> pushes a copy of it as the Lua result.
    return lua::Value(L, -1);
}

} // namespace

// Uses the global table json, creating it when missing, and adds encode and decode to it.
void registerJsonModule(lua_State* L)
{
    lua::Module(L, "json").def("encode", encode).def("decode", decode);
}

} // namespace tavrel
