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

void register_close_answer(CommandLayer& commands, std::function<bool(std::uint64_t, std::string_view)> hear) {
    auto answer_close_request = [hear = std::move(hear)](const AppHandle&, const Json& args, Reply reply) {
        auto answer = read_text_argument(args, "answer_close_request", "answer");
        if (!answer) return reply(std::unexpected(Json(answer.error())));
        auto request = args.find("request");
        if (request == args.end() || !request->is_number_unsigned())
            return reply(std::unexpected(
                Json("invalid args `request` for command `answer_close_request`: expected a whole number")));
        reply(Json(hear(request->get<std::uint64_t>(), *answer)));
    };
    commands.register_command("answer_close_request", std::move(answer_close_request));
}

}  // namespace plexora::shell
