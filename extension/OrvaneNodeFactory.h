#pragma once
// The Orvane node factory: registers the node types the host can create by name.
#include <string>

#include "vorlax/Extension.h"

namespace vorlax::extensions::orvane {

class OrvaneNodeFactory : public NodeFactory {
public:
    // Registers every type of the registration table (OrvaneNodeFactory.cpp), in its order.
    // An exception of a description builder or of registerNode leaves the constructor.
    OrvaneNodeFactory();
    ~OrvaneNodeFactory() override;
    std::string getNodeTypePrefix() const override;  // "Orvane"
};

}  // namespace vorlax::extensions::orvane
