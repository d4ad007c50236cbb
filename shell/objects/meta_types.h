#pragma once
// Types that queued calls carry between threads, declared to Qt's meta-type system. Their names
// are registered by registerShellMetaTypes, which the main window calls once.

#include "foundation/message_hub.h"

#include <QMetaType>

#include <memory>
#include <string>
#include <vector>

namespace tavrel {

class Adapter;
class Command;
class Event;
class Screen;
class ScreenSection;
class Tile;

// One log line of a batch.
struct LogLine {
    int flags = 0;
    int level = 0;
    std::string text;
};

void registerShellMetaTypes();

} // namespace tavrel

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(tavrel::LogLevel)
Q_DECLARE_METATYPE(std::shared_ptr<tavrel::Event>)
Q_DECLARE_METATYPE(std::shared_ptr<tavrel::Command>)
Q_DECLARE_METATYPE(std::vector<tavrel::LogLine>)
Q_DECLARE_METATYPE(std::shared_ptr<tavrel::Tile>)
Q_DECLARE_METATYPE(std::shared_ptr<tavrel::Adapter>)
Q_DECLARE_METATYPE(std::shared_ptr<tavrel::ScreenSection>)
Q_DECLARE_METATYPE(std::shared_ptr<tavrel::Screen>)
