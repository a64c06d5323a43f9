// Turns requests of the bridge scheme into call records, and answers into responses.
#pragma once

#include <functional>

#include "framework/bridge.hpp"
#include "toolkit.hpp"

namespace framework {

using PostToMain = std::function<void(std::function<void()>)>;

// Decodes the request and hands it to the bridge; the answer is completed on the main loop via `post`.
void handle_ipc_request(Bridge& bridge, IpcRequest request, const PostToMain& post);

HttpResponse answer_to_response(const Answer& answer, std::string_view allow_origin);

}  // namespace framework
