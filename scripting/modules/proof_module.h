#pragma once
// The Lua module `proof`: the proof manager's tables, hashing a folder of pictures as the engine
// hashes shown frames, publishing those hashes, the proof database's queries and transfers to
// and from object storage, SFTP and HTTP servers.

#include <map>
#include <string>
#include <vector>

struct lua_State;

namespace tavrel {

void registerProofModule(lua_State* L);

// File name -> its distinct hash texts (rgb, then 601 and 709 where they differ). Logs each
// picture's hash lines at level 0. An empty folder text is the working folder.
std::map<std::string, std::vector<std::string>> hashImageFolder(const std::string& folder);
// Publishes the "localFileHashes" message of the folder on the cloud link's out topic; nothing
// before the link has a session.
void uploadLocalFileHashes(const std::string& folder);

} // namespace tavrel
