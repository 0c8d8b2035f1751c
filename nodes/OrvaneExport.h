#pragma once
// The extension is built with hidden visibility; only the public node classes and the C entry
// points are exported (the full list is in README.md, "Extension exports"). Put ORVANE_NODE_API
// on every public node class:  class ORVANE_NODE_API EchoNode : public SingleBusAudioProcessorNode
#define ORVANE_NODE_API __attribute__((visibility("default")))
#define ORVANE_C_API extern "C" __attribute__((visibility("default")))
