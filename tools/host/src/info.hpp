// The info command: what a component is and what it offers, as a person reads it.
#pragma once

#include "component.hpp"

#include <ostream>

namespace qelt_host {

void print_info(const LoadedComponent& component, std::ostream& out);
// The same as one JSON object.
void print_info_json(const LoadedComponent& component, std::ostream& out);

} // namespace qelt_host
