#pragma once
// Where the bench shows itself. On a terminal: the table redrawn in place,
// the question below it and the answer being typed (keys read one by one,
// a password not shown). Elsewhere: a line per change, questions as lines,
// answers read line by line.
#include <string>
#include <vector>

class BenchScreen {
public:
    // out: where the table or the lines go; in: where answers come from.
    BenchScreen(int in, int out, bool table);
    ~BenchScreen();
    BenchScreen(const BenchScreen&) = delete;
    BenchScreen& operator=(const BenchScreen&) = delete;

    bool table() const { return table_; }
    // The table and what is asked under it (terminal only).
    void draw(const std::vector<std::string>& table, const std::string& question, bool secret);
    // A line (pipe), or a line above the table (terminal).
    void line(const std::string& text);
    // Leaves the table where it stands; lines that follow go under it.
    void finish();
    // The terminal's width in columns (a large number elsewhere).
    std::size_t width() const;

    // Takes input bytes; whole answers are then taken by next_answer.
    void take_input(const char* bytes, std::size_t n);
    void take_end();
    bool ended() const { return ended_ && answers_.empty(); }
    bool next_answer(std::string& line);
    // The line being typed is no answer to a new question.
    void drop_typed();

private:
    void wipe(std::string& s);

    int in_, out_;
    bool table_;
    bool keyed_ = false;
    bool modesSaved_ = false;
    std::string saved_;  // termios, as bytes
    std::size_t drawn_ = 0;
    std::vector<std::string> lastTable_;
    std::string lastQuestion_;
    bool lastSecret_ = false;
    std::string typing_;
    std::vector<std::string> answers_;
    bool ended_ = false;
    bool finished_ = false;  // the table stands: lines go under it
};
