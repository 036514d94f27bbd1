// A JSON list that remembers whether it exists: an absent list is written
// null, an existing one as brackets, also when empty.
#ifndef MOSVEK_SRC_MOSVEK_JSON_LIST_H_
#define MOSVEK_SRC_MOSVEK_JSON_LIST_H_

#include <initializer_list>
#include <vector>

namespace json {

// A std::vector with a presence mark. A list holding elements always exists;
// an empty list exists only when marked (List<T>::Empty(), MarkPresent()).
// A default-constructed list is absent. Plain value type.
//
//   json::List<int64_t> a;                   // absent: written null
//   auto b = json::List<int64_t>::Empty();   // written []
//   json::List<int64_t> c{1, 2};             // written [1,2]
template <class T>
class List : public std::vector<T> {
 public:
  List() = default;
  List(std::initializer_list<T> init) : std::vector<T>(init), present_(true) {}
  explicit List(std::vector<T> v)
      : std::vector<T>(std::move(v)), present_(true) {}

  static List Empty() {
    List l;
    l.present_ = true;
    return l;
  }

  bool present() const { return present_ || !this->empty(); }
  bool is_null() const { return !present(); }
  void MarkPresent() { present_ = true; }
  // Back to absent, dropping every element.
  void Reset() {
    this->clear();
    present_ = false;
  }

  friend bool operator==(const List& a, const List& b) {
    return a.present() == b.present() &&
           static_cast<const std::vector<T>&>(a) ==
               static_cast<const std::vector<T>&>(b);
  }

 private:
  bool present_ = false;
};

}  // namespace json

#endif  // MOSVEK_SRC_MOSVEK_JSON_LIST_H_
