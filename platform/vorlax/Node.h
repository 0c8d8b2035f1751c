#pragma once
// Node bases. Node and AudioNode carry what every node has; the four bases by bus shape
// route the host's list calls to the per-bus calls a node implements:
//
//   base                          buses (in, out)   node implements
//   SingleBusAudioSourceNode      (0, 1)            setBusFormat(out), produce(out)
//   SingleBusAudioSinkNode        (1, 0)            setBusFormat(in), consume(in)
//   SingleBusAudioProcessorNode   (1, 1)            setBusFormat(in, out), process(in, out)
//   AudioProcessorNode            (any, given)      setBusFormats(lists), process(lists)
//
// Threads: the host calls setBusFormats off the audio thread, before the graph starts; the
// block calls (produce, consume, process) on its audio thread, where a node allocates nothing,
// takes no lock and makes no system call. A list call with the wrong number of buses answers
// false without calling the node. A node class's per-bus overrides hide the list forms of the
// same name in the node class: the host calls them through the base (add
// `using SingleBusAudioProcessorNode::process;` and the like to call them on the node type).
#include <cstdint>
#include <string>

#include "vorlax/Audio.h"
#include "vorlax/Export.h"
#include "vorlax/VorlaxObject.h"

namespace vorlax {

class VORLAX_API Node : public VorlaxObject {
public:
    // Object type "node".
    Node();
    ~Node() override;

    // The name the host shows; NodeFactory::createNode sets it to the type's display name.
    virtual std::string getDisplayName() const;
    void setDisplayName(const std::string& name);

private:
    std::string displayName_;
};

class VORLAX_API AudioNode : public Node {
public:
    AudioNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses);
    ~AudioNode() override;

    // Called by the host when the graph holding the node starts and stops. Empty.
    virtual void onGraphStart();
    virtual void onGraphStop();

    uint32_t getNumberOfInputBuses() const { return inputBuses_; }
    uint32_t getNumberOfOutputBuses() const { return outputBuses_; }

private:
    uint32_t inputBuses_;
    uint32_t outputBuses_;
};

class VORLAX_API SingleBusAudioSourceNode : public AudioNode {
public:
    SingleBusAudioSourceNode();
    ~SingleBusAudioSourceNode() override;
    // No input formats and one output format -> setBusFormat(output).
    virtual bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats);
    // One output bus -> produce(bus).
    virtual bool produce(AudioBusList& outputBuses);
    virtual bool setBusFormat(AudioBusFormat& format) = 0;
    virtual bool produce(AudioBus& bus) = 0;
};

class VORLAX_API SingleBusAudioSinkNode : public AudioNode {
public:
    SingleBusAudioSinkNode();
    ~SingleBusAudioSinkNode() override;
    // One input format and no output format -> setBusFormat(input).
    virtual bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats);
    // One input bus -> consume(bus).
    virtual bool consume(AudioBusList& inputBuses);
    virtual bool setBusFormat(AudioBusFormat& format) = 0;
    virtual bool consume(AudioBus& bus) = 0;
};

class VORLAX_API SingleBusAudioProcessorNode : public AudioNode {
public:
    SingleBusAudioProcessorNode();
    ~SingleBusAudioProcessorNode() override;
    // One input and one output format -> setBusFormat(input, output).
    virtual bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats);
    // One input and one output bus -> process(input, output).
    virtual bool process(AudioBusList& inputBuses, AudioBusList& outputBuses);
    virtual bool setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) = 0;
    virtual bool process(AudioBus& input, AudioBus& output) = 0;
};

class VORLAX_API AudioProcessorNode : public AudioNode {
public:
    AudioProcessorNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses);
    ~AudioProcessorNode() override;
    virtual bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) = 0;
    virtual bool process(AudioBusList& inputBuses, AudioBusList& outputBuses) = 0;
};

}  // namespace vorlax
