/**
 * Runs the overlay's show, hide and update commands of one window one after
 * another. The overlay commands run as native tasks, which may finish in any
 * order; queuing them here keeps the overlay's states in the order the page
 * asked for them.
 */
export class OverlayCallQueue {
  // Settled when the last queued task has settled, successfully in any case.
  #tail: Promise<void> = Promise.resolve();

  /**
   * Starts `task` once every task queued before it has settled, whether it
   * succeeded or failed. Returns the task's own promise; its failure reaches
   * the caller and never stops the queue.
   */
  enqueue<T>(task: () => Promise<T>): Promise<T> {
    const run = this.#tail.then(task);
    this.#tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }
}
