#pragma once
// Ties proof of play to the window, the proof page and the cloud link.

#include <QString>

#include <functional>

class QObject;

namespace tavrel {

class ProofManager;

// What proof of play tells the window, on the GUI thread while the window lives.
struct ProofWindowCalls {
    std::function<void()> proofMade;
    std::function<void(const QString& item, int mode)> proofRetired;
};

// The window may be null (tests): then only the cloud and the page are told.
void installProofOutlets(ProofManager& manager, QObject* window, ProofWindowCalls calls = {});

} // namespace tavrel
