#pragma once
// One operation of a scripted fake port. A test says what the operation answers (`returns`,
// `answers`, or one-off answers queued before them); the fake records every call's arguments. A
// call the test did not script fails the test and answers the port's error, so a test never
// passes on an answer it did not choose.
//
//   FakeTallyGateway tally;
//   tally.on.current_company.returns(std::optional(acme));
//   tally.on.list_companies.returns_once(std::unexpected(ports::TallyError{ports::TallyError::Busy}));
//   ...
//   EXPECT_EQ(tally.on.current_company.calls(), 1u);
//
// An operation with a default body in its port can be told to run that body instead
// (`uses_port_default`); the call is still recorded.

#include <gtest/gtest.h>

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vq::test {

namespace detail {
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

template <class Signature>
class Scripted;

template <class R, class... A>
class Scripted<R(A...)> {
 public:
  using Arguments = std::tuple<std::decay_t<A>...>;
  using Answer = std::function<R(const std::decay_t<A>&...)>;

  // `unscripted` is the port's error that an unscripted call answers with (ignored when the
  // operation cannot fail).
  template <class E>
  Scripted(std::string name, E unscripted) : name_(std::move(name)) {
    if constexpr (detail::IsExpected<R>::value) {
      fallback_ = [error = typename R::error_type(std::move(unscripted))] {
        return R(std::unexpect, error);
      };
    } else {
      fallback_ = [] { return R{}; };
    }
  }
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;

  // Every later call answers with `answer` (after the queued one-off answers).
  Scripted& answers(Answer answer) {
    std::lock_guard lock(mutex_);
    standing_ = std::move(answer);
    port_default_ = false;
    return *this;
  }
  Scripted& returns(R value) {
    return answers([value = std::move(value)](const std::decay_t<A>&...) { return value; });
  }
  // The next unanswered call answers with this, before the standing answer.
  Scripted& answers_once(Answer answer) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(answer));
    return *this;
  }
  Scripted& returns_once(R value) {
    return answers_once([value = std::move(value)](const std::decay_t<A>&...) { return value; });
  }
  // Calls run the port's default body (only for operations that have one).
  Scripted& uses_port_default() {
    std::lock_guard lock(mutex_);
    port_default_ = true;
    return *this;
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // The arguments of every call, in call order.
  std::vector<Arguments> arguments() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The arguments of the last call; fails the test when there was none.
  Arguments last() const {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) {
      ADD_FAILURE() << name_ << " was never called";
      return {};
    }
    return calls_.back();
  }

  // Records a call; true when the fake should run the port's default body instead of `operator()`.
  bool takes_port_default(const std::decay_t<A>&... args) {
    std::lock_guard lock(mutex_);
    if (!port_default_) return false;
    calls_.emplace_back(args...);
    return true;
  }

  R operator()(const std::decay_t<A>&... args) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(args...);
      if (!queued_.empty()) {
        answer = std::move(queued_.front());
        queued_.pop_front();
      } else {
        answer = standing_;
      }
    }
    if (!answer) {
      ADD_FAILURE() << "unscripted call to " << name_;
      return fallback_();
    }
    return answer(args...);
  }

 private:
  const std::string name_;
  std::function<R()> fallback_;
  mutable std::mutex mutex_;
  Answer standing_;
  std::deque<Answer> queued_;
  bool port_default_ = false;
  std::vector<Arguments> calls_;
};

}  // namespace vq::test
