// What the public_symbols check must refuse: a function and a type of
// quorvane:: that no public header declares, and a name in the global
// namespace; beside an internal in quorvane::detail, which it allows.

namespace quorvane {

struct LeakedType {
  int value;
};

int LeakedFunction(const LeakedType& leaked) { return leaked.value; }

namespace detail {

int KeptInternal(int value) { return value + 1; }

}  // namespace detail

}  // namespace quorvane

int LeakedGlobal(int value) { return value - 1; }
