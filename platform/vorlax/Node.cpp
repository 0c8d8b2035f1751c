/*
 * Implements the node bases by turning the host's list calls into calls on single buses. A list
 * call first checks that the lists have the shape its base fixed in its constructor, then hands
 * element 0 to the per-bus virtual of the same name, whose answer goes back to the host unchanged.
 * The bus counts are set once at construction, and the graph start and stop hooks do nothing
 * unless a node overrides them.
 */
#include "vorlax/Node.h"

namespace vorlax {

Node::Node() : VorlaxObject("node") {}
Node::~Node() = default;
std::string Node::getDisplayName() const { return displayName_; }
void Node::setDisplayName(const std::string& name) { displayName_ = name; }

AudioNode::AudioNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses)
    : inputBuses_(numberOfInputBuses), outputBuses_(numberOfOutputBuses) {}
AudioNode::~AudioNode() = default;
void AudioNode::onGraphStart() {}
void AudioNode::onGraphStop() {}

SingleBusAudioSourceNode::SingleBusAudioSourceNode() : AudioNode(0, 1) {}
SingleBusAudioSourceNode::~SingleBusAudioSourceNode() = default;

bool SingleBusAudioSourceNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    // The sizes are checked before element 0 is read, so an empty list gives false and never an
    // access past its end.
    if (!inputFormats.empty() || outputFormats.size() != 1) return false;
    return setBusFormat(outputFormats[0]);
}

bool SingleBusAudioSourceNode::produce(AudioBusList& outputBuses) {
    if (outputBuses.size() != 1) return false;
    // The argument is one AudioBus, so overload resolution picks the per-bus virtual that the node
    // implements; passing the list itself would call this function again without end.
    return produce(outputBuses[0]);
}

SingleBusAudioSinkNode::SingleBusAudioSinkNode() : AudioNode(1, 0) {}
SingleBusAudioSinkNode::~SingleBusAudioSinkNode() = default;

bool SingleBusAudioSinkNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    if (inputFormats.size() != 1 || !outputFormats.empty()) return false;
    return setBusFormat(inputFormats[0]);
}

bool SingleBusAudioSinkNode::consume(AudioBusList& inputBuses) {
    if (inputBuses.size() != 1) return false;
    return consume(inputBuses[0]);
}

SingleBusAudioProcessorNode::SingleBusAudioProcessorNode() : AudioNode(1, 1) {}
SingleBusAudioProcessorNode::~SingleBusAudioProcessorNode() = default;

bool SingleBusAudioProcessorNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    // Both lists must match before the node sees either one: one input with two outputs gives
    // false, and the node keeps the formats it had.
    if (inputFormats.size() != 1 || outputFormats.size() != 1) return false;
    return setBusFormat(inputFormats[0], outputFormats[0]);
}

bool SingleBusAudioProcessorNode::process(AudioBusList& inputBuses, AudioBusList& outputBuses) {
    if (inputBuses.size() != 1 || outputBuses.size() != 1) return false;
    return process(inputBuses[0], outputBuses[0]);
}

AudioProcessorNode::AudioProcessorNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses)
    : AudioNode(numberOfInputBuses, numberOfOutputBuses) {}
AudioProcessorNode::~AudioProcessorNode() = default;

}  // namespace vorlax
