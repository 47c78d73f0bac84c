#include "shell/close_question.hpp"

namespace plexora::shell {

CloseQuestion::Step CloseQuestion::on_close_request(std::size_t running, bool page_can_ask) {
    if (running == 0) return Step::close;
    if (asker_ == Asker::system) return Step::show_system_box;
    // A page loaded anew has lost a question shown before: it is asked again
    // on every request.
    if (!page_can_ask) {
        asker_ = Asker::system;
        return Step::ask_system;
    }
    asker_ = Asker::page_told;
    ++request_;
    return Step::ask_page;
}

CloseQuestion::Step CloseQuestion::on_page_silent() {
    if (asker_ != Asker::page_told) return Step::nothing;
    asker_ = Asker::system;
    return Step::ask_system;
}

bool CloseQuestion::page_answer(std::uint64_t request, std::string_view answer, bool& close_now) {
    close_now = false;
    if (request != request_ || (asker_ != Asker::page_told && asker_ != Asker::page)) return false;
    if (answer == "asking") {
        asker_ = Asker::page;
        return true;
    }
    if (answer != "close" && answer != "stay") return false;
    asker_ = Asker::nobody;
    close_now = answer == "close";
    return true;
}

}  // namespace plexora::shell
