// The info command: what a component is and what it offers, as a person reads it.
#pragma once

#include "component.hpp"

#include <ostream>

namespace qelt_host {

void print_info(const LoadedComponent& component, std::ostream& out);

} // namespace qelt_host
