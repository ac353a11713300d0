#include "hl_notify/dnd.hpp"

namespace hl_notify {

// No notification service here tells its do-not-disturb to other programs.
std::shared_ptr<DoNotDisturb> do_not_disturb_of_this_session(const DndSettings&,
                                                             std::function<void()>) {
  return std::make_shared<DoNotDisturb>(std::vector<std::unique_ptr<DndBackend>>{});
}

}  // namespace hl_notify
