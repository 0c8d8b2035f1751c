#include "extension/OrvaneNodeFactory.h"

#include <initializer_list>

// Node class headers, one per registered type (add yours with its table line below).
#include "nodes/AECNode.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "nodes/AutomaticVocalPitchCorrectionNode.h"
#include "nodes/BitcrusherNode.h"
#include "nodes/CompressorNode.h"
#include "nodes/EchoNode.h"
#include "nodes/FilterNode.h"
#include "nodes/FlangerNode.h"
#include "nodes/GateNode.h"
#include "nodes/GuitarDistortionNode.h"
#include "nodes/PitchShiftNode.h"
#include "nodes/QuantizedAudioPlayerNode.h"
#include "nodes/ReverbNode.h"
#include "nodes/RollNode.h"
#include "nodes/ThreeBandEQNode.h"
#include "nodes/WhooshNode.h"

namespace vorlax::extensions::orvane {

namespace {

// One registered node type: its class's schema builder and a creation function.
struct NodeTypeEntry {
    NodeTypeInfo (*getNodeTypeInfo)();
    Node* (*create)(const VXAnyMap& creation);
};

// Allocates and builds a node; when the constructor throws, new-expression semantics release
// the memory and the exception continues to the host's createNode caller.
template <typename NodeClass>
Node* createNodeOf(const VXAnyMap& creation) {
    return new NodeClass(creation);
}

template <typename NodeClass>
constexpr NodeTypeEntry entryOf() {
    return {&NodeClass::getNodeTypeInfo, &createNodeOf<NodeClass>};
}

// The registration table, in the order the factory registers the types (not alphabetical:
// "Filter" follows "GuitarDistortion"). Each node class adds its line, in its place, when it
// lands; the table holds every type that exists. DelayNode and AnalyzerNode are public classes
// that programs build themselves: they are never registered.
constexpr std::initializer_list<NodeTypeEntry> kNodeTypes = {
    entryOf<AdvancedAudioPlayerNode>(),  // 1 "AdvancedAudioPlayer"
    entryOf<QuantizedAudioPlayerNode>(),  // 2 "QuantizedAudioPlayer"
    entryOf<AECNode>(),                 // 3 "AEC"
    entryOf<AutomaticVocalPitchCorrectionNode>(),  // 4 "AutomaticVocalPitchCorrection"
    entryOf<BitcrusherNode>(),          // 5 "Bitcrusher"
    entryOf<CompressorNode>(),          // 6 "Compressor"
    entryOf<EchoNode>(),                // 7 "Echo"
    entryOf<FlangerNode>(),             // 8 "Flanger"
    entryOf<GateNode>(),                // 9 "Gate"
    entryOf<GuitarDistortionNode>(),    // 10 "GuitarDistortion"
    entryOf<FilterNode>(),              // 11 "Filter"
    entryOf<PitchShiftNode>(),          // 12 "PitchShift"
    entryOf<ReverbNode>(),              // 13 "Reverb"
    entryOf<RollNode>(),                // 14 "Roll"
    entryOf<ThreeBandEQNode>(),         // 15 "ThreeBandEQ"
    entryOf<WhooshNode>(),              // 16 "Whoosh"
};

}  // namespace

OrvaneNodeFactory::OrvaneNodeFactory() {
    for (const NodeTypeEntry& entry : kNodeTypes) {
        NodeTypeInfo info = entry.getNodeTypeInfo();
        registerNode(info, NodeCreationFunction(entry.create));
    }
}

OrvaneNodeFactory::~OrvaneNodeFactory() = default;

std::string OrvaneNodeFactory::getNodeTypePrefix() const { return "Orvane"; }

}  // namespace vorlax::extensions::orvane
