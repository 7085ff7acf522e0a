// The programs the page offers: each one's bundle (made by the build from
// its .COM), the keys it takes and what the user is watching.
"use strict";

const PROGRAMS = [
  {
    id: "demo",
    title: "The demonstration",
    bundle: "bundles/demo.jsdos",
    keys: [["Esc", "gives the PC back to DOS"]],
    story: `
      <p>Two tasks share one cursor on the text screen. <b>MyTask</b>, the
      most urgent, writes an <b>M</b> every half second; <b>YouTask</b>, at
      priority 2, a <b>Y</b> every 2.5 s. Both start after the first second,
      in which the statistics task measures how busy the processor is.</p>
      <p>Row 0 fills with <code>MYMMMMMYMMMMMY…</code>: five M between two Y.
      From the second used row on, MyTask wakes YouTask at each step, so the
      rows fill with <code>MYMY…</code>.</p>
      <p>Row 4 is the demonstration's tick hook: on the tick on which YouTask's
      500-tick delay runs out it writes the tick count there, the first
      near 700 (the timer runs at 200 ticks a second), then one every
      2.5 s, each six columns to the right of the last.</p>
      <p>MyTask looks at the keyboard every half second: <b>Escape</b>
      puts the timer back at DOS's rate, clears the screen and returns to
      DOS with status 0.</p>`,
  },
  {
    id: "queue",
    title: "Producer and consumer (queue)",
    bundle: "bundles/queue.jsdos",
    keys: [["Esc", "ends it"]],
    story: `
      <p>A producer takes a block from a memory partition for each reading,
      fills it in and posts it to a message queue, ten readings in a burst
      every 1.5 s. A consumer takes them off the queue in order and works
      on each for a while, then gives its block back.</p>
      <p>A counting semaphore holds the number of the six free blocks: when
      a burst has used them all the producer waits, and the counts show it.
      Nothing is lost or taken out of order; every block is free, in the
      queue or in the consumer's hands.</p>`,
  },
  {
    id: "mutex",
    title: "Priority inheritance (mutex)",
    bundle: "bundles/mutex.jsdos",
    keys: [["Esc", "ends it"]],
    story: `
      <p>H (priority 1) and L (priority 3) share a printer; M (priority 2)
      only computes. In each round L takes the printer first, H asks for it
      a little later and M starts computing after that.</p>
      <p>Every other round guards the printer with a mutex, the others with
      a semaphore. With the mutex, L runs at the mutex's priority while H
      waits, so M cannot come between, and H waits only for L's report; with
      the semaphore, M's whole computation comes first. The tick hook draws
      who had the processor, a row per round.</p>`,
  },
  {
    id: "isr",
    title: "An interrupt handler posting to a task (isr)",
    bundle: "bundles/isr.jsdos",
    keys: [["p", "pauses the task for a second"], ["Esc", "ends it"]],
    story: `
      <p>The program's own handler sits in front of the kernel's tick on the
      timer interrupt: on every tenth tick it posts a sample to a mailbox,
      and a task waits there for each one.</p>
      <p>A handler cannot wait: a post that finds the mailbox still full is
      refused and the sample is lost. Press <b>p</b> to pause the task for a
      second and watch the refused posts count up.</p>`,
  },
  {
    id: "flags",
    title: "Several conditions at once (flags)",
    bundle: "bundles/flags.jsdos",
    keys: [["d", "opens and shuts the door"], ["s", "presses start"], ["Esc", "ends it"]],
    story: `
      <p>A machine runs a cycle when its door is shut, its oven is warm and
      start has been pressed, all three at once, and stops the cycle as soon
      as the door opens. One event flag group holds the three conditions;
      the operator's keys and the heater set and clear them, and the machine
      waits for the combination.</p>
      <p>The door starts open: press <b>d</b> to shut it and, once the oven
      is warm, <b>s</b> to start a cycle. <b>d</b> again opens the door and
      stops the cycle at once.</p>`,
  },
];
