// The bridge scheme's requests on WebKitGTK: who may send them, and their bodies, read off the main loop.
#include "gtk/ipc_requests.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/fatal.hpp"
#include "framework/origins.hpp"

namespace framework {
namespace {

// Why: the stream does not tell its size, and growing one string would briefly hold the body one and a
// half times more; blocks copied into one string sized once, each released when copied, hold it once.
BodyResult read_all(GInputStream* stream) {
  constexpr std::size_t block_size = 1024 * 1024;
  std::vector<std::string> blocks;
  std::size_t total = 0;
  for (gsize got = block_size; got == block_size;) {
    std::string block;
    GError* error = nullptr;
    block.resize_and_overwrite(block_size, [&](char* data, std::size_t size) {
      got = 0;
      g_input_stream_read_all(stream, data, size, &got, nullptr, &error);
      return got;
    });
    if (error != nullptr) {
      std::string text = error->message;
      g_error_free(error);
      return fail(std::move(text));
    }
    total += got;
    if (got > 0) blocks.push_back(std::move(block));
  }
  if (blocks.size() == 1) return std::move(blocks.front());
  std::string body;
  body.resize_and_overwrite(total, [&](char* data, std::size_t) {
    std::size_t at = 0;
    for (std::string& block : blocks) {
      std::memcpy(data + at, block.data(), block.size());
      at += block.size();
      std::string().swap(block);
    }
    return total;
  });
  return body;
}

void read_in_thread(GTask* task, gpointer stream, gpointer, GCancellable*) {
  g_task_return_pointer(task, new BodyResult(read_all(G_INPUT_STREAM(stream))),
                        [](gpointer result) { delete static_cast<BodyResult*>(result); });
}

void on_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyDelivery> deliver(static_cast<BodyDelivery*>(data));
  std::unique_ptr<BodyResult> body(static_cast<BodyResult*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  (*deliver)(body ? std::move(*body) : BodyResult(fail("the read was cancelled")));
}

void on_rule_compiled(GObject* store, GAsyncResult* result, gpointer content) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter != nullptr) {
    webkit_user_content_manager_add_filter(WEBKIT_USER_CONTENT_MANAGER(content), filter);
    webkit_user_content_filter_unref(filter);
  } else {
    write_stderr_line(std::string("the bridge's content rule could not be compiled: ") + error->message);
    g_error_free(error);
  }
  g_object_unref(content);
  g_object_unref(store);
}

}  // namespace

void keep_other_pages_from_bridge(WebKitUserContentManager* content, const char* storage_dir) {
  // A frame of another origin inside the embedded page still reaches the scheme (its top page is the
  // application's); the bridge refuses it by its Origin.
  static const std::string rule = R"([{"trigger": {"url-filter": "^)" + std::string(ipc_scheme) +
                                  R"(:", "unless-top-url": ["^)" + std::string(app_origin) +
                                  R"(/"]}, "action": {"type": "block"}}])";
  GBytes* source = g_bytes_new_static(rule.data(), rule.size());
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(storage_dir);
  webkit_user_content_filter_store_save(store, "bridge-callers", source, nullptr, on_rule_compiled,
                                        g_object_ref(content));
  g_bytes_unref(source);
}

void read_body_async(WebKitURISchemeRequest* request, BodyDelivery deliver) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return deliver(std::string());
  // Why a thread: the stream reads the engine's copy of the body with blocking reads, and a large body
  // read on the main loop stops every other call's answer until it is in.
  GTask* task = g_task_new(stream, nullptr, on_read, new BodyDelivery(std::move(deliver)));
  g_task_run_in_thread(task, read_in_thread);
  g_object_unref(task);
  g_object_unref(stream);
}

}  // namespace framework
